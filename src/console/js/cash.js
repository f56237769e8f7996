// The cash in and out window, with big keys for a touch screen. The driver
// keeps the window and decides on the amount; the page mirrors it.
import { cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act } from './link.js';
import { flushSends, sendEdit, sendSoon } from './typing.js';

let cashDialog = null;

// Digits and one point, at most two decimals: what the amount box accepts.
function cleanAmount(text) {
  let clean = String(text).replace(/,/g, '.').replace(/[^0-9.]/g, '');
  const point = clean.indexOf('.');
  if (point >= 0) clean = clean.slice(0, point + 1) + clean.slice(point + 1).replace(/\./g, '').slice(0, 2);
  const whole = point >= 0 ? clean.slice(0, point) : clean;
  if (whole.length > 9) clean = whole.slice(0, 9) + clean.slice(whole.length);
  return clean;
}

export function render(s) {
  const view = s.cash;
  if (!view) {
    if (cashDialog) { closeDialog(cashDialog); cashDialog = null; }
    return;
  }
  if (cashDialog && Number(cashDialog.dataset.mode) !== Number(view.mode)) {
    closeDialog(cashDialog);
    cashDialog = null;
  }
  if (!cashDialog) {
    cashDialog = buildCashDialog(view.mode);
    openWindow(cashDialog, cashDialog.querySelector('.cash-input'));
  }
  const d = cashDialog;
  d.querySelector('.cash-title').textContent = view.title || '';
  d.querySelector('.cash-status').textContent = view.status || '';
  const input = d.querySelector('.cash-input');
  if (!isBeingEdited(input)) input.value = view.input || '';
  const confirm = d.querySelector('.cash-confirm');
  confirm.textContent = view.confirm_caption || '';
  confirm.disabled = !view.confirm_enabled;
  confirm.style.background = view.colour || '';
  d.querySelector('.cash-busy').hidden = !view.busy;
}

function cashInputChanged(input) {
  const clean = cleanAmount(input.value);
  if (clean !== input.value) input.value = clean;
  input.dataset.dirty = '1';
  sendSoon('cash:input', () => sendEdit(input, 'cash_input', { text: input.value }));
}

function pressCashKey(input, key) {
  if (key === 'back') input.value = input.value.slice(0, -1);
  else input.value = cleanAmount(input.value + key);
  cashInputChanged(input);
}

function pressCashConfirm() {
  if (!cashDialog) return;
  flushSends('cash:');
  const confirm = cashDialog.querySelector('.cash-confirm');
  // The driver decides with the amount just sent; a click on a caption
  // that was already out of date is not sent.
  if (confirm.disabled && !pendingCashCheck()) return;
  confirm.disabled = true;
  act('cash_confirm');
}

// True while an amount is on its way and the driver's caption may still
// change; the confirm then goes after it and the driver checks it.
function pendingCashCheck() {
  const input = cashDialog && cashDialog.querySelector('.cash-input');
  return !!input && input.dataset.dirty === '1';
}

function buildCashDialog(mode) {
  const d = cloneTemplate('cash-template');
  d.dataset.mode = String(mode);
  const input = d.querySelector('.cash-input');
  input.addEventListener('input', () => cashInputChanged(input));
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); pressCashConfirm(); }
  });
  d.querySelector('.cash-clear').addEventListener('click', () => {
    input.value = '';
    cashInputChanged(input);
    input.focus();
  });
  for (const key of d.querySelectorAll('[data-key]')) {
    // The keys do not take the focus away from the amount.
    key.addEventListener('pointerdown', (e) => e.preventDefault());
    key.addEventListener('click', () => pressCashKey(input, key.dataset.key));
  }
  d.querySelector('.cash-confirm').addEventListener('click', pressCashConfirm);
  d.querySelector('.cash-exit').addEventListener('click', () => {
    flushSends('cash:');
    act('cash_close');
  });
  return d;
}
