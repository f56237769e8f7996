// Text the operator types in the driver's dialogs (amounts, VAT rates, report
// ranges) goes to the driver shortly after the last key, or at once when
// something needs it (a button that uses the value).
import { act } from './link.js';

const INPUT_SEND_DELAY_MS = 150;

const pendingSends = new Map();

export function sendSoon(key, send, delay = INPUT_SEND_DELAY_MS) {
  clearTimeout((pendingSends.get(key) || {}).timer);
  pendingSends.set(key, { send, timer: setTimeout(() => flushSend(key), delay) });
}

export function flushSend(key) {
  const pending = pendingSends.get(key);
  if (!pending) return;
  clearTimeout(pending.timer);
  pendingSends.delete(key);
  pending.send();
}

export function flushSends(prefix) {
  for (const key of [...pendingSends.keys()]) if (key.startsWith(prefix)) flushSend(key);
}

// Sends a typed value; the driver's value shows again once it has it.
export function sendEdit(input, action, fields) {
  const value = input.value;
  input.dataset.dirty = '1';
  return act(action, fields).then(() => {
    if (input.value === value) delete input.dataset.dirty;
  });
}
