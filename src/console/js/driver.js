// "Driver si Log": the scan folder, its chooser, and the buttons that start
// and stop the resident driver; hidden while the connection is being edited.
import { $, cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openDialog } from './dialogs.js';
import { act } from './link.js';

let chooserDialog = null;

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
  $('scan-folder-choose').disabled = started;
  if (!isBeingEdited(folder)) folder.value = s.scan_folder || '';
  renderChooser(s.scan_folder_chooser);
}

// The driver lists the folders; the page shows them, and a pick lists the
// folders around the one picked.
function renderChooser(view) {
  if (!view) {
    if (chooserDialog) { closeDialog(chooserDialog); chooserDialog = null; }
    return;
  }
  const opening = !chooserDialog;
  if (opening) chooserDialog = buildChooser();
  const d = chooserDialog;
  d.querySelector('#sf-title').textContent = view.title;
  const input = d.querySelector('.sf-folder');
  if (opening || (d.dataset.folder !== view.folder && !isBeingEdited(input))) input.value = view.folder;
  d.dataset.folder = view.folder;
  const list = d.querySelector('.sf-folders');
  const choices = JSON.stringify(view.choices);
  if (list.dataset.choices !== choices) {
    list.replaceChildren(...view.choices.map((path) => {
      const option = document.createElement('option');
      option.value = path;
      option.textContent = path;
      return option;
    }));
    list.dataset.choices = choices;
  }
  if (opening) openDialog(d, input);
}

function buildChooser() {
  const d = cloneTemplate('scan-folder-template');
  const input = d.querySelector('.sf-folder');
  input.addEventListener('input', () => { input.dataset.dirty = '1'; });
  d.querySelector('.sf-folders').addEventListener('change', (e) => {
    input.value = e.target.value;
    delete input.dataset.dirty;
    act('scan_folder_browse', { folder: e.target.value });
  });
  d.querySelector('.sf-ok').addEventListener('click', () => {
    delete $('scan-folder').dataset.dirty;
    act('scan_folder_chosen', { folder: input.value.trim() });
  });
  d.querySelector('.sf-cancel').addEventListener('click', () => act('scan_folder_choose_cancel'));
  return d;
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
  $('scan-folder-choose').addEventListener('click', () => act('scan_folder_choose'));
}
