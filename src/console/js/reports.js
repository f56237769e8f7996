// The reports window: standard reports, and reports over a range of dates or
// of Z numbers, printed on the device or shown here to save or copy. The
// driver keeps the window; the page mirrors it.
import { cloneTemplate, isBeingEdited } from './dom.js';
import { closeDialog, openWindow } from './dialogs.js';
import { act, currentState, redraw } from './link.js';
import { sendEdit } from './typing.js';

const Z_MIN = 1;
const Z_MAX = 2500;
const NOTE_MS = 4000;

let reportsDialog = null;
const reportFileNames = {};  // per page: the name of the report last asked for

// The window as last drawn, or null while it is closed.
function shownReports() {
  const s = currentState();
  return (s && s.reports) || null;
}

function currentReport() {
  const view = shownReports();
  if (!view || (view.page !== 'data' && view.page !== 'dupanrz')) return null;
  const lines = (view.page === 'data' ? view.lines_data : view.lines_z) || [];
  const name = reportFileNames[view.page] || reportFileName(view);
  return { lines, name, text: lines.join('\n') + (lines.length ? '\n' : '') };
}

function reportFileName(view) {
  const range = view.page === 'data' ? view.from + '-' + view.to : 'Z' + view.z_first + '-Z' + view.z_last;
  return 'raport_' + range + '.txt';
}

// The view grows while the report is read: only the new lines are added,
// and it keeps following the end unless the operator scrolled back.
function renderReportLines(view, lines) {
  const shown = Number(view.dataset.count || 0);
  const following = view.scrollHeight - view.clientHeight - view.scrollTop <= 4;
  const grows = shown > 0 && shown <= lines.length && view.dataset.last === lines[shown - 1];
  if (grows) {
    if (lines.length === shown) return;
    view.append('\n' + lines.slice(shown).join('\n'));
  } else {
    view.textContent = lines.join('\n');
  }
  view.dataset.count = String(lines.length);
  view.dataset.last = lines.length ? lines[lines.length - 1] : '';
  if (following) view.scrollTop = view.scrollHeight;
}

export function render(s) {
  const view = s.reports;
  if (!view) {
    if (reportsDialog) { closeDialog(reportsDialog); reportsDialog = null; }
    return;
  }
  if (!reportsDialog) {
    reportsDialog = buildReportsDialog();
    openWindow(reportsDialog, null);
  }
  const d = reportsDialog;
  const busy = !!view.busy;
  for (const radio of d.querySelectorAll('input[name="rp-page"]')) radio.checked = radio.value === view.page;
  for (const page of d.querySelectorAll('.rp-page')) {
    page.hidden = page.dataset.page !== view.page;
    page.classList.toggle('busy', busy);
  }
  for (const input of d.querySelectorAll('.rp-date, .rp-z')) {
    input.disabled = busy;
    if (!isBeingEdited(input)) input.value = String(view[input.dataset.field]);
  }
  for (const radio of d.querySelectorAll('input[name="rp-type-data"]')) {
    radio.checked = Number(radio.value) === Number(view.type_data);
  }
  for (const radio of d.querySelectorAll('input[name="rp-type-z"]')) {
    radio.checked = Number(radio.value) === Number(view.type_z);
  }
  for (const control of d.querySelectorAll('.rp-page button, .rp-page input[type=radio], .rp-exit')) {
    control.disabled = busy;
  }
  d.querySelector('.rp-busy').hidden = !busy;
  d.querySelector('.rp-stop').hidden = !view.stop_visible;
  renderReportLines(d.querySelector('[data-view="data"]'), view.lines_data || []);
  renderReportLines(d.querySelector('[data-view="dupanrz"]'), view.lines_z || []);
  const report = currentReport();
  const hasText = !!report && report.lines.length > 0;
  d.querySelector('.rp-save').disabled = !hasText;
  d.querySelector('.rp-copy').disabled = !hasText;
}

// Draws a change of the window at once; the poll after the action confirms it.
function setLocalReports(fields) {
  const s = currentState();
  if (!s || !s.reports) return;
  s.reports = Object.assign({}, s.reports, fields);
  redraw();
}

function parseShownDate(text) {
  const match = /^\s*(\d{1,2})[./-](\d{1,2})[./-](\d{4})\s*$/.exec(text);
  if (!match) return null;
  const [day, month, year] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  if (date.getUTCFullYear() !== year || date.getUTCMonth() !== month - 1 || date.getUTCDate() !== day) return null;
  const pad = (n) => String(n).padStart(2, '0');
  return { shown: pad(day) + '.' + pad(month) + '.' + year, iso: year + '-' + pad(month) + '-' + pad(day) };
}

function sendDate(input, text) {
  const date = parseShownDate(text);
  const view = shownReports();
  if (!date) {
    // Like a date picker, the field cannot hold a date that does not exist.
    delete input.dataset.dirty;
    if (view) input.value = view[input.dataset.field];
    input.classList.add('refused');
    setTimeout(() => input.classList.remove('refused'), 600);
    return;
  }
  input.value = date.shown;
  // Enter and the change that follows it on leaving the field name the same date.
  if (view && view[input.dataset.field] === date.shown) {
    delete input.dataset.dirty;
    return;
  }
  setLocalReports({ [input.dataset.field]: date.shown });
  sendEdit(input, 'reports_set', { [input.dataset.field]: date.shown });
}

function sendZ(input, value) {
  const number = Math.trunc(Number(value));
  if (String(value).trim() === '' || !Number.isFinite(number)) {
    delete input.dataset.dirty;
    const view = shownReports();
    if (view) input.value = String(view[input.dataset.field]);
    return;
  }
  const clamped = Math.min(Z_MAX, Math.max(Z_MIN, number));
  input.value = String(clamped);
  setLocalReports({ [input.dataset.field]: clamped });
  sendEdit(input, 'reports_set', { [input.dataset.field]: clamped });
}

function startReport(action) {
  const view = shownReports();
  if (!view || view.busy) return;
  reportFileNames[view.page] = reportFileName(view);
  const views = view.page === 'data' ? { lines_data: [] } : { lines_z: [] };
  setLocalReports(Object.assign({ busy: true, stop_visible: true }, views));
  act(action);
}

function showReportNote(text) {
  if (!reportsDialog) return;
  const note = reportsDialog.querySelector('.rp-note');
  note.textContent = text;
  clearTimeout(Number(note.dataset.timer));
  note.dataset.timer = String(setTimeout(() => { note.textContent = ''; }, NOTE_MS));
}

function saveReport() {
  const report = currentReport();
  if (!report || !report.lines.length) return;
  const url = URL.createObjectURL(new Blob([report.text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = report.name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function copyReport() {
  const report = currentReport();
  if (!report || !report.lines.length) return;
  let copied = false;
  try {
    await navigator.clipboard.writeText(report.text);
    copied = true;
  } catch (e) {
    // Without the clipboard API (or its permission) a selection is copied.
    const area = document.createElement('textarea');
    area.value = report.text;
    area.className = 'offscreen';
    reportsDialog.appendChild(area);
    area.select();
    try { copied = document.execCommand('copy'); } catch (e2) { copied = false; }
    area.remove();
  }
  showReportNote(copied ? 'Raportul a fost copiat' : 'Raportul nu a putut fi copiat');
}

function buildReportsDialog() {
  const d = cloneTemplate('reports-template');
  for (const radio of d.querySelectorAll('input[name="rp-page"]')) {
    radio.addEventListener('change', () => {
      setLocalReports({ page: radio.value });
      act('reports_page', { page: radio.value });
    });
  }
  for (const [name, field] of [['rp-type-data', 'type_data'], ['rp-type-z', 'type_z']]) {
    for (const radio of d.querySelectorAll(`input[name="${name}"]`)) {
      radio.addEventListener('change', () => {
        const type = Number(radio.value);
        setLocalReports({ [field]: type });
        act('reports_set', { [field]: type });
      });
    }
  }
  for (const input of d.querySelectorAll('.rp-date')) {
    const picker = input.parentElement.querySelector('.rp-picker');
    input.addEventListener('input', () => { input.dataset.dirty = '1'; });
    input.addEventListener('change', () => sendDate(input, input.value));
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') sendDate(input, input.value); });
    input.parentElement.querySelector('.calendar').addEventListener('click', () => {
      const date = parseShownDate(input.value);
      picker.value = date ? date.iso : '';
      try {
        picker.showPicker();
      } catch (e) {
        input.focus();
      }
    });
    picker.addEventListener('change', () => {
      const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(picker.value);
      if (match) sendDate(input, match[3] + '.' + match[2] + '.' + match[1]);
    });
  }
  for (const input of d.querySelectorAll('.rp-z')) {
    input.addEventListener('input', () => { input.dataset.dirty = '1'; });
    input.addEventListener('change', () => sendZ(input, input.value));
    const spin = input.parentElement;
    spin.querySelector('.spin-down').addEventListener('click', () => sendZ(input, Number(input.value) - 1));
    spin.querySelector('.spin-up').addEventListener('click', () => sendZ(input, Number(input.value) + 1));
  }
  for (const button of d.querySelectorAll('[data-standard]')) {
    button.addEventListener('click', () => {
      setLocalReports({ busy: true });
      act('reports_standard', { button: button.dataset.standard });
    });
  }
  for (const button of d.querySelectorAll('.rp-print')) button.addEventListener('click', () => startReport('reports_print'));
  for (const button of d.querySelectorAll('.rp-display')) button.addEventListener('click', () => startReport('reports_display'));
  d.querySelector('.rp-stop').addEventListener('click', () => act('reports_stop'));
  d.querySelector('.rp-save').addEventListener('click', saveReport);
  d.querySelector('.rp-copy').addEventListener('click', copyReport);
  d.querySelector('.rp-exit').addEventListener('click', () => act('reports_close'));
  return d;
}
