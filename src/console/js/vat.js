// The VAT rates tab: the device's rates, changed through the driver.
import { $, isBeingEdited } from './dom.js';
import { focusWhenFree } from './dialogs.js';
import { act } from './link.js';
import { flushSend, flushSends, sendEdit, sendSoon } from './typing.js';

let vatFocusCheck = false;  // the answer to "Aplica" may name a box to fix

export function render(s) {
  const vat = s.vat;
  if (!vat) return;
  const editing = vat.state === 'editing';
  const boxes = Array.isArray(vat.boxes) ? vat.boxes : [];
  for (const box of document.querySelectorAll('input[data-vat]')) {
    box.readOnly = !editing;
    box.classList.toggle('editing', editing);
    if (!(editing && isBeingEdited(box))) {
      const value = boxes[Number(box.dataset.vat)];
      box.value = value === undefined ? '-' : value;
      delete box.dataset.dirty;
    }
  }
  const button = $('vat-button1');
  button.textContent = vat.button1_caption || 'Modifica';
  button.disabled = !vat.button1_enabled;
  $('vat-info').textContent = vat.info || '';
  $('vat-busy').hidden = !vat.busy;
  if (vatFocusCheck) {
    vatFocusCheck = false;
    const box = $('vat-' + vat.focus);
    if (editing && box) focusWhenFree(box);
  }
}

function sendVatBox(box) {
  return sendEdit(box, 'vat_set', { index: Number(box.dataset.vat), text: box.value });
}

function pressVatButton1() {
  flushSends('vat:');
  act('vat_button1').then(() => { vatFocusCheck = true; });
}

export function wire() {
  for (const box of document.querySelectorAll('input[data-vat]')) {
    box.addEventListener('input', () => {
      if (box.readOnly) return;
      box.dataset.dirty = '1';
      sendSoon('vat:' + box.dataset.vat, () => sendVatBox(box));
    });
    box.addEventListener('change', () => flushSend('vat:' + box.dataset.vat));
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' && !box.readOnly) pressVatButton1();
    });
  }
  $('vat-refresh').addEventListener('click', () => act('vat_refresh'));
  $('vat-button1').addEventListener('click', pressVatButton1);
  document.querySelector('#function-tabs [data-tab="vat"]').addEventListener('click', () => act('vat_activate'));
}
