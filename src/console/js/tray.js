// The bar at the top (start and stop scanning, leave Tarvo) and the version
// line at the bottom.
import { $ } from './dom.js';
import { messageBox } from './dialogs.js';
import { act, currentState, exitExpected, expectExit } from './link.js';
import { startDriver } from './driver.js';

export function render(s) {
  $('version-text').textContent = s.version || '';
  // An exit asked for elsewhere (another page, a signal) ends this page too.
  if (s.exit_pending) expectExit(true);
  const started = !!s.driver_started;
  $('tray-start').disabled = started;
  $('tray-stop').disabled = !started || !!s.stopping;
}

async function exitTarvo() {
  if (exitExpected()) return;
  const s = currentState();
  if (s && s.driver_started) {
    const answer = await messageBox({
      title: 'Sunteti sigur ca doriti sa inchideti Tarvo?',
      text: 'Iesire din aplicatia Tarvo va duce la oprirea printarii de bonuri fiscale',
      warning: true,
      buttons: [{ label: 'Da', value: true }, { label: 'Nu', value: false }],
    });
    if (answer !== true) return;
  }
  expectExit(true);
  const answer = await act('exit');
  if (answer && answer.ok === false) expectExit(false);
}

export function wire() {
  $('tray-start').addEventListener('click', startDriver);
  $('tray-stop').addEventListener('click', () => act('stop_driver'));
  $('tray-exit').addEventListener('click', exitTarvo);
}
