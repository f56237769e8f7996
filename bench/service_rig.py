"""What the service benchmarks share: the binaries of a build folder, and the
real tarvo started beside the simulator in a temporary home."""
import contextlib
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from devsim import DevSim  # noqa: E402
from driver import Driver  # noqa: E402


def binaries(build, bench):
    """(tarvo, tarvo-devsim) of the build folder, or None after saying which is missing."""
    paths = (os.path.join(build, "src", "main", "tarvo"), os.path.join(build, "sim", "tarvo-devsim"))
    missing = [path for path in paths if not os.path.exists(path)]
    for path in missing:
        print(f"{bench}: {path} is missing (build the tarvo and tarvo-devsim targets)")
    return None if missing else paths


@contextlib.contextmanager
def running_service(tarvo, devsim, settings=None, devsim_args=()):
    """Yields (sim, driver) once the driver has started; both end on leaving."""
    with tempfile.TemporaryDirectory() as home:
        device = os.path.join(home, "device")
        os.makedirs(device)
        sim = DevSim(devsim, device, list(devsim_args))
        driver = None
        try:
            driver = Driver(tarvo, home, sim.link, settings)
            yield sim, driver
        finally:
            if driver is not None:
                driver.stop()
            sim.stop()
