// "Driver si Log": the scan folder and the buttons that start and stop the
// resident driver; hidden while the connection is being edited.
import { $, isBeingEdited } from './dom.js';
import { act } from './link.js';

export function render(s) {
  const started = !!s.driver_started;
  $('driver-page').hidden = !!s.connection_editing;
  $('start-driver').hidden = started;
  $('start-driver').disabled = started;
  $('stop-driver').hidden = !started;
  $('stop-driver').disabled = !!s.stopping;
  const port = s.selected_port || s.configured_port || '';
  $('edit-connection').textContent = 'Editare Conexiune \n' + port;
  $('edit-connection').disabled = started;
  const firstRun = $('first-run-warning');
  firstRun.textContent = s.first_run_warning || '';
  firstRun.hidden = !s.first_run_warning;
  const folder = $('scan-folder');
  folder.disabled = started;
  if (!isBeingEdited(folder)) folder.value = s.scan_folder || '';
}

// The folder goes with the start, as typed; the driver's value shows again
// once it has it.
export function startDriver() {
  const folder = $('scan-folder');
  const text = folder.value;
  act('start_driver', { scan_folder: text }).then(() => { delete folder.dataset.dirty; });
}

export function wire() {
  $('start-driver').addEventListener('click', startDriver);
  $('stop-driver').addEventListener('click', () => act('stop_driver'));
  $('edit-connection').addEventListener('click', () => act('edit_connection'));
  $('scan-folder').addEventListener('input', (e) => { e.target.dataset.dirty = '1'; });
}
