// The "Rapoarte Email" tab: the recipients, one line each, the address
// dialog that adds and changes them, and how the last mail went. The driver
// keeps the list and decides in the dialog; the page keeps which line is
// selected and names the entry by that line.
import { $, cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act } from './link.js';
import { flushSends, sendEdit, sendSoon } from './typing.js';

let addressDialog = null;

export function render(s) {
  const mail = s.mail;
  if (!mail) return;
  drawList(Array.isArray(mail.items) ? mail.items : []);
  drawStatus(s.mail_status);
  drawDialog(mail.dialog);
}

// Refilled only when the list changes, and then with nothing selected, as
// the list box was after every change.
function drawList(items) {
  const list = $('mail-list');
  const key = JSON.stringify(items);
  if (list.dataset.key !== key) {
    list.dataset.key = key;
    list.replaceChildren(...items.map((text) => {
      const option = document.createElement('option');
      option.value = text;
      option.textContent = text;
      return option;
    }));
    list.selectedIndex = -1;
  }
  updateButtons();
}

function updateButtons() {
  const selected = $('mail-list').selectedIndex >= 0;
  $('mail-modify').disabled = !selected;
  $('mail-delete').disabled = !selected;
}

// What the mail sender said after its last pass ("ALL SENT" or "ERROR:...").
function drawStatus(status) {
  const line = $('mail-status-line');
  line.hidden = typeof status !== 'string';
  $('mail-status').textContent = status || '';
  line.classList.toggle('error', typeof status === 'string' && status.startsWith('ERROR:'));
}

function selectedItem() {
  const list = $('mail-list');
  return list.selectedIndex >= 0 ? list.value : null;
}

function modifySelected() {
  const item = selectedItem();
  if (item !== null) act('mail_modify', { item });
}

// ---- The address dialog ----

function drawDialog(view) {
  if (!view) {
    if (addressDialog) {
      closeDialog(addressDialog);
      addressDialog = null;
    }
    return;
  }
  const opening = !addressDialog;
  if (opening) addressDialog = buildAddressDialog();
  const d = addressDialog;
  d.querySelector('.ma-title').textContent = view.title || '';
  d.querySelector('.ma-label').textContent = view.label || 'E-mail';
  const input = d.querySelector('.ma-address');
  if (opening || !isBeingEdited(input)) input.value = view.address || '';
  drawCheck(d.querySelector('.ma-z'), view.z_active);
  drawCheck(d.querySelector('.ma-anaf'), view.export_anaf);
  d.querySelector('.ma-message').textContent = view.message || '';
  const confirm = d.querySelector('.ma-confirm');
  confirm.textContent = view.confirm_caption || 'Adauga';
  confirm.disabled = !view.confirm_enabled;
  if (opening) openWindow(d, input);
}

function drawCheck(box, checked) {
  if (box.dataset.dirty !== '1') box.checked = !!checked;
}

function sendCheck(box, field) {
  box.dataset.dirty = '1';
  const checked = box.checked;
  act('mail_dialog_set', { [field]: checked }).then(() => {
    if (box.checked === checked) delete box.dataset.dirty;
  });
}

function confirmAddress() {
  flushSends('mail-address:');
  act('mail_dialog_confirm');
}

function buildAddressDialog() {
  const d = cloneTemplate('mail-address-template');
  const input = d.querySelector('.ma-address');
  input.addEventListener('input', () => {
    input.dataset.dirty = '1';
    sendSoon('mail-address:address', () => sendEdit(input, 'mail_dialog_set', { address: input.value }));
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      confirmAddress();
    }
  });
  d.querySelector('.ma-z').addEventListener('change', (e) => sendCheck(e.target, 'z_active'));
  d.querySelector('.ma-anaf').addEventListener('change', (e) => sendCheck(e.target, 'export_anaf'));
  d.querySelector('.ma-confirm').addEventListener('click', confirmAddress);
  d.querySelector('.ma-cancel').addEventListener('click', () => {
    flushSends('mail-address:');
    act('mail_dialog_cancel');
  });
  return d;
}

export function wire() {
  const list = $('mail-list');
  list.addEventListener('change', updateButtons);
  list.addEventListener('dblclick', (e) => {
    if (e.target instanceof HTMLOptionElement) modifySelected();
  });
  $('mail-add').addEventListener('click', () => act('mail_add'));
  $('mail-modify').addEventListener('click', modifySelected);
  $('mail-delete').addEventListener('click', () => {
    const item = selectedItem();
    if (item !== null) act('mail_delete', { item });
  });
  $('mail-server-open').addEventListener('click', () => act('mail_server_open'));
}
