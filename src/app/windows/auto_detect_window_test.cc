// The auto-detect window against real ports: the device simulator
// (tarvo-devsim) on a pseudo-terminal among ports that are missing, held by
// another connection, silent, refusing, or alive but busy. The window runs on
// a real main loop, driven the way the console drives it.
#include "app/windows/auto_detect_window.h"

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/home.h"
#include "common/main_loop.h"
#include "common/testing/main_loop_thread.h"
#include "common/temp_dir.h"
#include "common/text.h"
#include "device/catalogue.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"
#include "device/testing/raw_pty.h"

namespace tarvo {
namespace {

using testing::kDevsimPath;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for the window to get somewhere before it fails.
constexpr auto kPatience = 10s;

// A device that is switched on but busy: from the first request on it sends
// SYN every 100 ms, and each SYN keeps a reader waiting for the answer. Only
// a cancel ends a probe on this port.
class BusyDevicePty {
 public:
  BusyDevicePty() { thread_ = std::thread([this] { Loop(); }); }
  ~BusyDevicePty() {
    stop_ = true;
    thread_.join();
  }
  const std::string& Path() const { return pty_.Path(); }
  int BytesReceived() const { return received_.load(); }

 private:
  void Loop() {
    while (!stop_) {
      struct pollfd pfd = {pty_.Master(), POLLIN, 0};
      if (poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN) != 0) {
        char buffer[256];
        ssize_t got = read(pty_.Master(), buffer, sizeof(buffer));
        if (got > 0) received_ += static_cast<int>(got);
      }
      if (received_.load() > 0) {
        ssize_t ignored = write(pty_.Master(), "\x16", 1);
        (void)ignored;
      }
    }
  }

  testing::RawPty pty_;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

bool OpensExclusively(const std::string& port) {
  Tserial probe;
  return probe.Open(port, 115200) == OpenResult::kOpened;
}

std::string OpenErrorText(const std::string& port, const std::string& explanation, int number) {
  return "Eroare conectare port " + port + ". " + explanation + "#" + std::to_string(number) + "#";
}
const std::string kMissingText = "Port inexistent, casa nu este vazuta de sistemul de operare, posibil deconectata. ";
const std::string kBusyText = "Port ocupat de alta aplicatie. ";

class AutoDetectWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramHome(home_.path());
    BuildCatalogue();
    std::filesystem::create_directory(ports_dir());
    // The pass sees the ports this test links into its folder, found the
    // way the program finds the simulator's link, and none of the machine's.
    SetExtraPortGlobs({(ports_dir() / "*").string()});
    main_.Start();
    window_ = std::make_unique<TF_Auto_Detect_Serial>(main_.loop());
    std::string folder = ports_dir().string() + "/";
    window_->SetPortSource([folder] {
      std::vector<std::string> ours;
      for (auto& port : ListSerialPorts()) {
        if (StartsWith(port, folder)) ours.push_back(port);
      }
      return ours;
    });
  }
  void TearDown() override {
    OnMain([&] { window_.reset(); });
    main_.Stop();
    SetExtraPortGlobs({});
  }

  std::filesystem::path ports_dir() const { return home_.path() / "ports"; }

  // A port of the pass named `name`, standing for the device at target.
  std::string AddPort(const std::string& name, const std::string& target) {
    std::filesystem::path link = ports_dir() / name;
    std::filesystem::create_symlink(target, link);
    return link.string();
  }

  void OnMain(const std::function<void()>& fn) { main_.OnMain(fn); }
  AutoDetectView View() {
    AutoDetectView view;
    OnMain([&] { view = window_->View(); });
    return view;
  }
  // Polls the window's view until pred holds; false after kPatience.
  bool WaitFor(const std::function<bool(const AutoDetectView&)>& pred) {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (pred(View())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  bool WaitUntil(const std::function<bool()>& pred) {
    auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Shows the window; each close is recorded with the view at that moment
  // and which ports could be opened exclusively then.
  void Show(std::vector<std::string> check_free = {}) {
    OnMain([&, check_free] {
      window_->Show([this, check_free](bool ok) {
        Closing closing{ok, window_->View(), {}};
        for (const auto& port : check_free) closing.free.push_back(OpensExclusively(port));
        closes_.push_back(std::move(closing));
      });
    });
  }
  struct Closing {
    bool ok = false;
    AutoDetectView view;
    std::vector<bool> free;
  };
  std::vector<Closing> Closes() {
    std::vector<Closing> copy;
    OnMain([&] { copy = closes_; });
    return copy;
  }

  TempDir home_;
  testing::MainLoopThread main_;
  std::unique_ptr<TF_Auto_Detect_Serial> window_;
  std::vector<Closing> closes_;  // main thread only
};

TEST_F(AutoDetectWindowTest, FindsTheSimulatorAmongPortsThatCannotAnswer) {
  // The device takes its time (signalling busy meanwhile), so every other
  // search is under way when the find arrives and has to be cancelled.
  testing::DevSimProcess sim(kDevsimPath, {"--command-delay", "500"});
  ASSERT_TRUE(sim.Started());
  testing::PtyResponder held;
  Tserial holder;  // another program's connection
  ASSERT_EQ(holder.Open(held.SlavePath(), 115200), OpenResult::kOpened);
  BusyDevicePty busy_device;
  std::string missing = AddPort("a_missing", (home_.path() / "unplugged").string());
  std::string held_port = AddPort("b_held", held.SlavePath());
  std::string device = AddPort("c_device", sim.Link());
  std::string busy = AddPort("d_busy", busy_device.Path());

  Show({device, busy});
  // The patience is the generous bound on how long the find may take.
  ASSERT_TRUE(WaitUntil([&] { return !Closes().empty(); })) << "no close";

  std::vector<Closing> closes = Closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(closes[0].ok);
  OnMain([&] {
    EXPECT_EQ(window_->FoundPort(), device);
    EXPECT_EQ(window_->FoundSpeed(), "115200");
    EXPECT_FALSE(window_->Shown());
  });
  const AutoDetectView& view = closes[0].view;
  ASSERT_EQ(view.rows.size(), 4u);
  struct Expected {
    std::string port, status;
    bool found;
  } expected[] = {
      {missing, OpenErrorText(missing, kMissingText, 2), false},
      {held_port, OpenErrorText(held_port, kBusyText, 5), false},
      {device, "Gasit", true},
      // Still probing when the find cancelled it: a stopped probe's failure
      // is not shown.
      {busy, "Se verifica...", false},
  };
  for (size_t i = 0; i < view.rows.size(); ++i) {
    EXPECT_EQ(view.rows[i].port, expected[i].port);
    EXPECT_EQ(view.rows[i].status, expected[i].status) << expected[i].port;
    EXPECT_EQ(view.rows[i].found, expected[i].found) << expected[i].port;
  }
  EXPECT_FALSE(view.searching);
  EXPECT_FALSE(view.progress_visible);
  // Every search had closed its connection before the window closed.
  EXPECT_EQ(closes[0].free, (std::vector<bool>{true, true}));
  EXPECT_GT(busy_device.BytesReceived(), 0);  // it was probed, not skipped
  EXPECT_EQ(Tserial().Open(held_port, 115200), OpenResult::kPortBusy);
  holder.Close();
  EXPECT_TRUE(OpensExclusively(held_port));
}

TEST_F(AutoDetectWindowTest, OfTwoAnsweringDevicesOneWinsAndTheOtherIsNotMarked) {
  testing::DevSimProcess first(kDevsimPath), second(kDevsimPath);
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(second.Started());
  std::vector<std::string> ports = {AddPort("a_first", first.Link()), AddPort("b_second", second.Link())};
  Show(ports);
  ASSERT_TRUE(WaitUntil([&] { return !Closes().empty(); }));
  Closing closing = Closes().at(0);
  EXPECT_TRUE(closing.ok);
  std::string found_port;
  OnMain([&] { found_port = window_->FoundPort(); });
  int found_rows = 0;
  for (const auto& row : closing.view.rows) {
    if (row.found) {
      ++found_rows;
      EXPECT_EQ(row.port, found_port);
      EXPECT_EQ(row.status, "Gasit");
    } else {
      EXPECT_NE(row.status, "Gasit") << row.port;
    }
  }
  EXPECT_EQ(found_rows, 1);
  EXPECT_EQ(closing.free, (std::vector<bool>{true, true}));
}

TEST_F(AutoDetectWindowTest, WithoutADeviceEveryPortShowsWhyAndRetryRunsAgain) {
  testing::PtyResponder refusing, silent, held;
  refusing.SetHandler([](const testing::Request&) { return std::string("\x15"); });  // NAK
  refusing.Start();
  silent.SetHandler([](const testing::Request&) { return std::string(); });
  silent.Start();
  Tserial holder;
  ASSERT_EQ(holder.Open(held.SlavePath(), 115200), OpenResult::kOpened);
  std::string missing = AddPort("a_missing", "/dev/tarvo-no-such-port");
  std::string held_port = AddPort("b_held", held.SlavePath());
  std::string refusing_port = AddPort("c_refusing", refusing.SlavePath());
  std::string silent_port = AddPort("d_silent", silent.SlavePath());
  const std::vector<std::string> expected_status = {
      OpenErrorText(missing, kMissingText, 2),
      OpenErrorText(held_port, kBusyText, 5),
      "Fara raspuns: ERROR NAK Received from printer",
      "Fara raspuns: ERROR Reading :Timeout",
  };
  auto pass_over = [](const AutoDetectView& v) { return !v.searching && v.button_caption == "Reincearca"; };

  for (int pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    if (pass == 1) {
      Show();
    } else {
      // "Reincearca" starts a new pass from a clean list.
      AutoDetectView started;
      OnMain([&] {
        window_->PressStopRetry();
        started = window_->View();
      });
      EXPECT_TRUE(started.searching);
      EXPECT_EQ(started.button_caption, "Stop");
      EXPECT_TRUE(started.progress_visible);
      EXPECT_EQ(started.progress_position, 0);
      for (const auto& row : started.rows) EXPECT_EQ(row.status, "In asteptare");
    }
    ASSERT_TRUE(WaitFor(pass_over));
    AutoDetectView view = View();
    ASSERT_EQ(view.rows.size(), expected_status.size());
    for (size_t i = 0; i < view.rows.size(); ++i) {
      EXPECT_EQ(view.rows[i].status, expected_status[i]) << view.rows[i].port;
      EXPECT_FALSE(view.rows[i].found);
    }
    EXPECT_TRUE(view.shown);
    EXPECT_TRUE(view.button_enabled);
    EXPECT_TRUE(view.exit_enabled);
    EXPECT_FALSE(view.progress_visible);
    EXPECT_EQ(view.progress_position, 4);
    EXPECT_EQ(view.progress_max, 4);
    EXPECT_TRUE(Closes().empty());
    EXPECT_TRUE(OpensExclusively(refusing_port));
    EXPECT_TRUE(OpensExclusively(silent_port));
  }
  EXPECT_EQ(refusing.RequestCount(), 2);
  EXPECT_EQ(silent.RequestCount(), 2);
  OnMain([&] { EXPECT_EQ(window_->FoundPort(), ""); });
}

TEST_F(AutoDetectWindowTest, StopCancelsTheWaitingProbesAtOnce) {
  BusyDevicePty first, second;
  AddPort("a_missing", "/dev/tarvo-no-such-port");
  std::string first_port = AddPort("b_busy", first.Path());
  std::string second_port = AddPort("c_busy", second.Path());
  Show();
  // Both busy ports are inside their probe, the missing one is done.
  ASSERT_TRUE(WaitFor([&](const AutoDetectView& v) {
    return v.progress_position == 1 && first.BytesReceived() > 0 && second.BytesReceived() > 0;
  }));
  AutoDetectView stopping;
  OnMain([&] {
    window_->PressStopRetry();
    stopping = window_->View();
    window_->PressStopRetry();  // disabled while stopping: no effect
    window_->PressExit();       // disabled too
  });
  EXPECT_EQ(stopping.button_caption, "Se opreste...");
  EXPECT_FALSE(stopping.button_enabled);
  EXPECT_FALSE(stopping.exit_enabled);
  EXPECT_TRUE(stopping.searching);

  // The busy devices would keep the probes waiting for ever: only the cancel
  // ends the pass.
  ASSERT_TRUE(WaitFor([](const AutoDetectView& v) { return !v.searching; }));
  AutoDetectView view = View();
  EXPECT_EQ(view.button_caption, "Reincearca");
  EXPECT_TRUE(view.button_enabled);
  EXPECT_TRUE(view.exit_enabled);
  EXPECT_FALSE(view.progress_visible);
  EXPECT_EQ(view.progress_position, 1);  // stopped searches are not counted
  EXPECT_EQ(view.rows.at(1).status, "Se verifica...");
  EXPECT_EQ(view.rows.at(2).status, "Se verifica...");
  EXPECT_TRUE(view.shown);
  EXPECT_TRUE(Closes().empty());
  EXPECT_TRUE(OpensExclusively(first_port));
  EXPECT_TRUE(OpensExclusively(second_port));
}

TEST_F(AutoDetectWindowTest, ExitDuringAPassClosesWithCancelOnceTheSearchesEnd) {
  BusyDevicePty busy_device;
  testing::PtyResponder silent;
  silent.SetHandler([](const testing::Request&) { return std::string(); });
  silent.Start();
  std::vector<std::string> ports = {AddPort("a_busy", busy_device.Path()), AddPort("b_silent", silent.SlavePath())};
  Show(ports);
  ASSERT_TRUE(WaitUntil([&] { return busy_device.BytesReceived() > 0 && silent.RequestCount() > 0; }));
  AutoDetectView right_after;
  OnMain([&] {
    window_->PressExit();
    right_after = window_->View();
  });
  // Not closed yet: the searches are still winding down.
  EXPECT_TRUE(right_after.shown);
  EXPECT_EQ(right_after.button_caption, "Se opreste...");
  EXPECT_FALSE(right_after.exit_enabled);

  ASSERT_TRUE(WaitUntil([&] { return !Closes().empty(); }));
  std::this_thread::sleep_for(50ms);  // a second close would show up now
  std::vector<Closing> closes = Closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].ok);
  EXPECT_FALSE(closes[0].view.searching);
  EXPECT_EQ(closes[0].free, (std::vector<bool>{true, true}));
  OnMain([&] {
    EXPECT_FALSE(window_->Shown());
    EXPECT_EQ(window_->FoundPort(), "");
  });
}

TEST_F(AutoDetectWindowTest, WithoutPortsRetryIsOfferedAtOnce) {
  AutoDetectView view;
  OnMain([&] {
    Show();
    view = window_->View();
  });
  EXPECT_TRUE(view.shown);
  EXPECT_TRUE(view.rows.empty());
  EXPECT_FALSE(view.searching);
  EXPECT_FALSE(view.progress_visible);
  EXPECT_EQ(view.button_caption, "Reincearca");
  EXPECT_TRUE(view.button_enabled);
  EXPECT_TRUE(view.exit_enabled);

  // A port that appears meanwhile is seen by the retry.
  testing::PtyResponder silent;
  silent.SetHandler([](const testing::Request&) { return std::string(); });
  silent.Start();
  AddPort("a_new", silent.SlavePath());
  OnMain([&] {
    window_->PressStopRetry();
    view = window_->View();
  });
  ASSERT_EQ(view.rows.size(), 1u);
  EXPECT_TRUE(view.searching);
  EXPECT_TRUE(view.progress_visible);
  EXPECT_EQ(view.progress_max, 1);
  ASSERT_TRUE(WaitFor([](const AutoDetectView& v) { return !v.searching; }));

  OnMain([&] { window_->PressExit(); });
  std::vector<Closing> closes = Closes();
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_FALSE(closes[0].ok);
  OnMain([&] {
    window_->PressExit();  // closed: nothing more happens
    window_->PressStopRetry();
  });
  EXPECT_EQ(Closes().size(), 1u);
}

TEST_F(AutoDetectWindowTest, DestroyingTheWindowDuringAPassCancelsAndJoinsTheSearches) {
  BusyDevicePty busy_device;
  testing::PtyResponder silent;
  silent.SetHandler([](const testing::Request&) { return std::string(); });
  silent.Start();
  std::string busy = AddPort("a_busy", busy_device.Path());
  std::string quiet = AddPort("b_silent", silent.SlavePath());
  AddPort("c_missing", "/dev/tarvo-no-such-port");
  Show();
  ASSERT_TRUE(WaitUntil([&] { return busy_device.BytesReceived() > 0 && silent.RequestCount() > 0; }));

  // A hang here would block the whole run: give up on the process instead.
  auto destroyed = std::async(std::launch::async, [&] { OnMain([&] { window_.reset(); }); });
  if (destroyed.wait_for(kPatience) != std::future_status::ready) {
    std::fprintf(stderr, "destroying the auto-detect window hung\n");
    std::_Exit(1);
  }
  // Notices the searches queued on their way out run after the window is
  // gone; they must find nothing to touch.
  for (int i = 0; i < 20; ++i) {
    OnMain([] {});
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(Closes().empty());
  EXPECT_TRUE(OpensExclusively(busy));
  EXPECT_TRUE(OpensExclusively(quiet));
}

}  // namespace
}  // namespace tarvo
