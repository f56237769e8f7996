// The settings tabs: driver settings, the client code on the receipt, and
// maintenance. A change is drawn at once and saved by the driver.
import { $, fillSelect, isBeingEdited } from './dom.js';
import { act, setLocalSetting } from './link.js';
import { refreshPortsOnOpen } from './connection.js';

const TEXT_SAVE_DELAY_MS = 600;

export function render(s) {
  const settings = s.settings || {};
  for (const box of document.querySelectorAll('input[data-setting]')) {
    box.checked = !!settings[box.dataset.setting];
  }
  $('autostart').checked = !!settings.AutoStart;
  for (const edit of document.querySelectorAll('input[data-text-setting]')) {
    if (!isBeingEdited(edit)) edit.value = settings[edit.dataset.textSetting] || '';
  }
  const masks = $('masks');
  if (!isBeingEdited(masks)) {
    masks.value = settings.ExtensiiBon || '';
    $('masks-apply').hidden = true;
  }
  $('marker-panel').hidden = !settings.AutomaticOldCUIWithInvoice;
  $('drawer-panel').hidden = !settings.DrawerType;
  fillSelect($('drawer-port'), s.ports || [], settings.DrawerPort || '', false);
  $('clear-articles').disabled = !!s.maintenance_busy;
}

// Typed settings are saved a moment after the last key, or on leaving the box.
const textSaveTimers = new Map();

function saveTextSetting(edit) {
  clearTimeout(textSaveTimers.get(edit));
  textSaveTimers.delete(edit);
  if (edit.dataset.dirty !== '1') return;
  const key = edit.dataset.textSetting;
  const value = edit.value;
  setLocalSetting(key, value);
  act('set_setting', { key, value }).then(() => {
    if (edit.value === value) delete edit.dataset.dirty;
  });
}

export function wire() {
  for (const box of document.querySelectorAll('input[data-setting]')) {
    box.addEventListener('change', () => {
      const key = box.dataset.setting;
      setLocalSetting(key, box.checked);
      act('set_setting', { key, value: box.checked });
    });
  }
  $('autostart').addEventListener('change', (e) => {
    setLocalSetting('AutoStart', e.target.checked);
    act('set_autostart', { on: e.target.checked });
  });
  for (const edit of document.querySelectorAll('input[data-text-setting]')) {
    edit.addEventListener('input', () => {
      if (edit.dataset.upper) {
        const { selectionStart, selectionEnd } = edit;
        edit.value = edit.value.toUpperCase();
        edit.setSelectionRange(selectionStart, selectionEnd);
      }
      edit.dataset.dirty = '1';
      clearTimeout(textSaveTimers.get(edit));
      textSaveTimers.set(edit, setTimeout(() => saveTextSetting(edit), TEXT_SAVE_DELAY_MS));
    });
    edit.addEventListener('change', () => saveTextSetting(edit));
  }
  // The receipt masks change what the driver scans for: they wait for "Aplica".
  $('masks').addEventListener('input', (e) => {
    e.target.dataset.dirty = '1';
    $('masks-apply').hidden = false;
  });
  $('masks-apply').addEventListener('click', () => {
    const masks = $('masks');
    const value = masks.value;
    $('masks-apply').hidden = true;
    setLocalSetting('ExtensiiBon', value);
    act('set_setting', { key: 'ExtensiiBon', value }).then(() => {
      if (masks.value === value) delete masks.dataset.dirty;
    });
  });
  refreshPortsOnOpen($('drawer-port'));
  $('drawer-port').addEventListener('change', (e) => {
    setLocalSetting('DrawerPort', e.target.value);
    act('set_setting', { key: 'DrawerPort', value: e.target.value });
  });
  $('test-drawer').addEventListener('click', () => act('open_drawer'));
  $('clear-articles').addEventListener('click', () => {
    $('clear-articles').disabled = true;
    act('clear_articles');
  });
}
