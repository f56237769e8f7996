// The final export window, shown after a manual export: mail the export folder
// to an address, list the folder's files (each a download), open the
// declaration's PDF in the browser. The driver keeps the window and its
// sending state; the page mirrors it. File links go with the browser's
// console session, like the page itself.
import { cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act, currentState, fileLink, redraw } from './link.js';
import { flushSend, sendSoon } from './typing.js';

let dialog = null;

function setLocal(fields) {
  const s = currentState();
  if (!s || !s.final_export) return;
  s.final_export = Object.assign({}, s.final_export, fields);
  redraw();
}

function sizeText(bytes) {
  if (bytes < 1024) return bytes + ' B';
  if (bytes < 1024 * 1024) return (bytes / 1024).toFixed(1) + ' KB';
  return (bytes / 1024 / 1024).toFixed(1) + ' MB';
}

export function render(s) {
  const view = s.final_export;
  if (!view) {
    if (dialog) { closeDialog(dialog); dialog = null; }
    return;
  }
  if (!dialog) {
    dialog = build();
    openWindow(dialog, dialog.querySelector('.fe-address'));
  }
  const d = dialog;
  d.querySelector('.fe-name').textContent = view.name;
  const input = d.querySelector('.fe-address');
  if (!isBeingEdited(input)) input.value = view.address;
  const list = d.querySelector('#fe-addresses');
  if (list.dataset.key !== JSON.stringify(view.addresses)) {
    list.replaceChildren(...view.addresses.map((address) => {
      const option = document.createElement('option');
      option.value = address;
      return option;
    }));
    list.dataset.key = JSON.stringify(view.addresses);
  }
  const send = d.querySelector('.fe-send');
  send.textContent = view.send_caption;
  send.disabled = !view.send_enabled;
  const status = d.querySelector('.fe-status');
  status.textContent = view.status;
  status.className = 'fe-status ' + view.status_colour;
  const viewLink = d.querySelector('.fe-view');
  viewLink.href = fileLink('export', view.name, 'A4200_De_Semnat.p7b.pdf', true);
  viewLink.setAttribute('aria-disabled', view.pdf_present ? 'false' : 'true');
  renderFiles(d.querySelector('.fe-files'), view);
}

function renderFiles(box, view) {
  box.hidden = !view.files_shown;
  if (box.hidden) return;
  box.querySelector('.fe-folder').textContent = view.folder;
  const ul = box.querySelector('.fe-file-list');
  const key = JSON.stringify(view.files);
  if (ul.dataset.key === key) return;
  ul.dataset.key = key;
  ul.replaceChildren(...view.files.map((file) => {
    const item = document.createElement('li');
    const link = document.createElement('a');
    link.href = fileLink('export', view.name, file.name, false);
    link.textContent = file.name;
    link.setAttribute('download', file.name);
    item.append(link, ' (' + sizeText(file.size) + ')');
    return item;
  }));
}

function build() {
  const d = cloneTemplate('final-export-template');
  const input = d.querySelector('.fe-address');
  const sendAddress = () => act('final_export_address', { address: input.value }).then(() => {
    delete input.dataset.dirty;
  });
  input.addEventListener('input', () => {
    input.dataset.dirty = '1';
    sendSoon('final_export_address', sendAddress);
  });
  d.querySelector('.fe-send').addEventListener('click', () => {
    flushSend('final_export_address');
    setLocal({ send_enabled: false });
    act('final_export_send');
  });
  d.querySelector('.fe-open').addEventListener('click', () => act('final_export_open_folder'));
  d.querySelector('.fe-exit').addEventListener('click', () => act('final_export_close'));
  return d;
}
