// The XML export window: a month, a date range or a range of Z numbers; the
// driver asks the device for Z reports, then this page asks where the export
// goes, and the driver writes the signed files into a ZIP there. The driver
// keeps the window; the page mirrors it.
import { cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act, currentState, redraw } from './link.js';
import { sendEdit } from './typing.js';

let exportDialog = null;

function shownExport() {
  const s = currentState();
  return (s && s.export_xml) || null;
}

function setLocalExport(fields) {
  const s = currentState();
  if (!s || !s.export_xml) return;
  s.export_xml = Object.assign({}, s.export_xml, fields);
  redraw();
}

export function render(s) {
  const view = s.export_xml;
  if (!view) {
    if (exportDialog) { closeDialog(exportDialog); exportDialog = null; }
    return;
  }
  if (!exportDialog) {
    exportDialog = buildExportDialog();
    openWindow(exportDialog, null);
  }
  const d = exportDialog;
  const running = !!view.running;
  for (const radio of d.querySelectorAll('input[name="ex-mode"]')) {
    radio.checked = radio.value === view.page;
    radio.disabled = !view.mode_enabled;
  }
  for (const page of d.querySelectorAll('.ex-page')) page.hidden = page.dataset.page !== view.page;
  for (const input of d.querySelectorAll('.ex-field')) {
    input.disabled = !view.mode_enabled;
    if (!isBeingEdited(input)) input.value = String(view[input.dataset.field]);
  }
  d.querySelector('.ex-start').hidden = running;
  d.querySelector('.ex-exit').hidden = running;
  d.querySelector('.ex-status').hidden = !running;
  // Until the export says how far it got, the bar only shows that it runs.
  const bar = d.querySelector('.ex-progress');
  if (view.progress > 0) bar.value = view.progress; else bar.removeAttribute('value');
  // After the export, the validation tool may take up to 40 s.
  d.querySelector('.ex-pdf').hidden = !view.making_pdf;
  renderChooser(d.querySelector('.ex-chooser'), view);
}

function renderChooser(chooser, view) {
  const wasHidden = chooser.hidden;
  chooser.hidden = !view.choosing_folder;
  if (chooser.hidden) return;
  chooser.querySelector('.ex-chooser-title').textContent = view.folder_title;
  const input = chooser.querySelector('.ex-folder');
  if (wasHidden) input.value = view.folder_default;
  const list = chooser.querySelector('.ex-folders');
  const choices = [view.folder_default].concat(view.folder_choices || []);
  if (list.dataset.choices !== JSON.stringify(choices)) {
    list.replaceChildren(...choices.map((folder) => {
      const option = document.createElement('option');
      option.value = folder;
      option.textContent = folder;
      return option;
    }));
    list.dataset.choices = JSON.stringify(choices);
  }
}

function sendField(input) {
  const field = input.dataset.field;
  let value = input.value.trim();
  if (field === 'month' || field === 'year') value = Number(value);
  if (field === 'z_first' || field === 'z_last') {
    // The Z edits take digits only.
    value = value.replace(/\D/g, '');
    input.value = value;
    if (value === '') return;
  }
  setLocalExport({ [field]: value });
  sendEdit(input, 'export_set', { [field]: value });
}

function buildExportDialog() {
  const d = cloneTemplate('export-template');
  for (const radio of d.querySelectorAll('input[name="ex-mode"]')) {
    radio.addEventListener('change', () => {
      setLocalExport({ page: radio.value });
      act('export_page', { page: radio.value });
    });
  }
  for (const input of d.querySelectorAll('.ex-field')) {
    input.addEventListener('input', () => {
      input.dataset.dirty = '1';
      if (input.dataset.field === 'z_first' || input.dataset.field === 'z_last') {
        input.value = input.value.replace(/\D/g, '');
      }
    });
    input.addEventListener('change', () => sendField(input));
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') sendField(input); });
  }
  d.querySelector('.ex-start').addEventListener('click', () => {
    setLocalExport({ running: true, mode_enabled: false });
    act('export_start');
  });
  d.querySelector('.ex-exit').addEventListener('click', () => act('export_close'));
  const chooser = d.querySelector('.ex-chooser');
  chooser.querySelector('.ex-folders').addEventListener('change', (e) => {
    chooser.querySelector('.ex-folder').value = e.target.value;
  });
  chooser.querySelector('.ex-folder-ok').addEventListener('click', () => {
    setLocalExport({ choosing_folder: false });
    act('export_folder', { folder: chooser.querySelector('.ex-folder').value.trim() });
  });
  chooser.querySelector('.ex-folder-cancel').addEventListener('click', () => {
    setLocalExport({ choosing_folder: false, running: false, mode_enabled: true });
    act('export_folder_cancel');
  });
  return d;
}

export function wire() {
  for (const button of document.querySelectorAll('.export-xml')) {
    button.addEventListener('click', () => act('export_open'));
  }
}
