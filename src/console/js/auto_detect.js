// The auto-detect dialog lives in the driver; the page only mirrors it.
import { cloneTemplate } from './dom.js';
import { closeDialog, openDialog } from './dialogs.js';
import { act } from './link.js';

let dialog = null;

export function render(s) {
  const view = s.auto_detect;
  if (!view) {
    if (dialog) { closeDialog(dialog); dialog = null; }
    return;
  }
  if (!dialog) {
    dialog = cloneTemplate('auto-detect-template');
    dialog.querySelector('.ad-stop-retry').addEventListener('click', () => act('auto_detect_stop_retry'));
    dialog.querySelector('.ad-exit').addEventListener('click', () => act('auto_detect_exit'));
    openDialog(dialog, null);
  }
  const d = dialog;
  const progress = view.progress || {};
  const bar = d.querySelector('.ad-progress');
  bar.hidden = !progress.visible;
  bar.max = Math.max(1, Number(progress.max) || 0);
  bar.value = Math.min(bar.max, Number(progress.position) || 0);
  const button = d.querySelector('.ad-stop-retry');
  const control = view.button || {};
  button.textContent = control.caption || '';
  button.disabled = !control.enabled;
  d.querySelector('.ad-exit').disabled = !view.exit_enabled;
  const body = d.querySelector('tbody');
  const rows = view.rows || [];
  const key = JSON.stringify(rows);
  if (body.dataset.key !== key) {
    body.dataset.key = key;
    body.replaceChildren(...rows.map((row) => {
      const tr = document.createElement('tr');
      if (row.found) tr.className = 'found';
      const portCell = document.createElement('td');
      portCell.textContent = row.port;
      const statusCell = document.createElement('td');
      statusCell.textContent = row.status;
      tr.append(portCell, statusCell);
      return tr;
    }));
  }
}
