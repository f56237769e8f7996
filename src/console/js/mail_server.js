// The mail server window: the built-in account or an own SMTP server, and a
// test mail. The driver keeps the fields until "Salveaza Modificari"; the
// password comes back only as a mask, which the operator replaces by typing.
import { cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act } from './link.js';
import { flushSends, sendEdit, sendSoon } from './typing.js';

const SECRET_MASK = '********';

let serverDialog = null;

export function render(s) {
  const view = s.mail_server;
  if (!view) {
    if (serverDialog) {
      closeDialog(serverDialog);
      serverDialog = null;
    }
    return;
  }
  const opening = !serverDialog;
  if (opening) serverDialog = buildServerDialog();
  const d = serverDialog;
  const own = d.querySelector('.ms-own');
  if (opening || own.dataset.dirty !== '1') own.checked = !!view.own_server;
  const values = { server: view.server, port: view.port, user: view.user, password: view.password };
  for (const field of d.querySelectorAll('.ms-field')) {
    if (opening || !isBeingEdited(field)) field.value = values[field.dataset.field] || '';
  }
  showFields(d, own.dataset.dirty === '1' ? own.checked : !!view.fields_visible);
  d.querySelector('.ms-test').disabled = !!view.testing;
  d.querySelector('.ms-busy').hidden = !view.testing;
  if (opening) openWindow(d, own);
}

// The fields and "Testeaza" are there only for an own server.
function showFields(d, visible) {
  d.querySelector('.ms-fields').hidden = !visible;
  d.querySelector('.ms-test-row').hidden = !visible;
}

function fieldChanged(field) {
  if (field.dataset.field === 'port') {
    const digits = field.value.replace(/[^0-9]/g, '');
    if (digits !== field.value) field.value = digits;
  }
  // Typing after the mask (a click put the caret at its end) starts a new password.
  if (field.dataset.field === 'password' && field.value.startsWith(SECRET_MASK) && field.value !== SECRET_MASK) {
    field.value = field.value.slice(SECRET_MASK.length);
  }
  field.dataset.dirty = '1';
  sendSoon('mail-server:' + field.dataset.field,
    () => sendEdit(field, 'mail_server_set', { field: field.dataset.field, value: field.value }));
}

function buildServerDialog() {
  const d = cloneTemplate('mail-server-template');
  const own = d.querySelector('.ms-own');
  own.addEventListener('change', () => {
    own.dataset.dirty = '1';
    const checked = own.checked;
    showFields(d, checked);
    act('mail_server_set', { field: 'own_server', value: checked }).then(() => {
      if (own.checked === checked) delete own.dataset.dirty;
    });
  });
  for (const field of d.querySelectorAll('.ms-field')) {
    field.addEventListener('input', () => fieldChanged(field));
  }
  // The mask is replaced whole, never edited.
  const password = d.querySelector('[data-field=password]');
  password.addEventListener('focus', () => {
    if (password.value === SECRET_MASK) password.select();
  });
  d.querySelector('.ms-test').addEventListener('click', () => {
    flushSends('mail-server:');
    act('mail_server_test');
  });
  d.querySelector('.ms-save').addEventListener('click', () => {
    flushSends('mail-server:');
    act('mail_server_save');
  });
  d.querySelector('.ms-cancel').addEventListener('click', () => {
    flushSends('mail-server:');
    act('mail_server_cancel');
  });
  return d;
}
