// The client code (CIF) the operator sets by hand for the next receipt.
import { $ } from './dom.js';
import { act, currentState } from './link.js';

const CIF_VALID_COLOUR = 'rgb(210, 255, 166)';
const CIF_INVALID_COLOUR = 'rgb(254, 186, 188)';

// The Romanian fiscal code's check digit.
function isValidCif(text) {
  const digits = String(text).replace(/[^0-9]/g, '');
  if (digits.length < 5 || digits.length > 10) return false;
  const keys = [2, 3, 5, 7, 1, 2, 3, 5, 7];
  let sum = 0;
  for (let i = digits.length - 2, k = 0; i >= 0; i--, k++) sum += Number(digits[i]) * keys[k];
  let control = (sum * 10) % 11;
  if (control === 10) control = 0;
  return control === Number(digits[digits.length - 1]);
}

function colourCifEdit() {
  const edit = $('cif-edit');
  const button = $('cif-button');
  const valid = isValidCif(edit.value);
  if (edit.value === '') edit.style.backgroundColor = '';
  else edit.style.backgroundColor = valid ? CIF_VALID_COLOUR : CIF_INVALID_COLOUR;
  if (!edit.disabled) {
    button.textContent = 'Aplica';
    button.hidden = !valid;
  }
}

export function render(s, previous) {
  const settings = s.settings || {};
  $('cif-panel').hidden = !settings.PermiteCifManual;
  const edit = $('cif-edit');
  const button = $('cif-button');
  const pending = s.pending_cif || '';
  if (pending) {
    edit.value = pending;
    edit.disabled = true;
    button.textContent = 'Elimina';
    button.hidden = false;
  } else {
    // The code was used by a receipt, removed, or never set.
    if (previous && previous.pending_cif) edit.value = '';
    edit.disabled = false;
  }
  colourCifEdit();
}

function pressCifButton() {
  const edit = $('cif-edit');
  const s = currentState();
  if (s) s.pending_cif = edit.disabled ? '' : edit.value;
  if (edit.disabled) {
    edit.value = '';
    edit.disabled = false;
    colourCifEdit();
    act('set_pending_cif', { cif: '' });
  } else {
    if (!isValidCif(edit.value)) return;
    const cif = edit.value;
    edit.disabled = true;
    $('cif-button').textContent = 'Elimina';
    $('cif-button').hidden = false;
    act('set_pending_cif', { cif });
  }
}

export function wire() {
  $('cif-edit').addEventListener('input', colourCifEdit);
  $('cif-button').addEventListener('click', pressCifButton);
}
