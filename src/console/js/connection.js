// The connection side of the window: the page for the connection's state
// (with the device's data and status once it answers), and the connection
// settings shown while the connection is being edited.
import { $, cloneTemplate, fillSelect } from './dom.js';
import { closeDialog, openDialog } from './dialogs.js';
import { act, currentState, redraw } from './link.js';

export function render(s) {
  for (const page of document.querySelectorAll('.conn-page')) {
    page.hidden = Number(page.dataset.state) !== s.connection_panel;
  }
  // A device that keeps sending SYN holds every job; the operator sees why.
  $('device-busy').hidden = !s.device_busy;
  const device = s.device || {};
  $('device-model').textContent = device.model || '-';
  $('device-serial').textContent = device.serial || '-';
  $('device-cif').textContent = device.cif || '-';
  const header = Array.isArray(device.header) ? device.header : [];
  $('device-header').textContent = header.length ? header.join('\n') : '-';
  renderStatusLines(s.status_lines || [], s.status_checked);

  // Takes turns with the driver page.
  const editing = !!s.connection_editing;
  $('connection-group').hidden = !editing;
  fillSelect($('port-list'), s.ports || [], s.selected_port || '', true);
  $('save-connection').hidden = !(editing && s.selected_port);
  $('save-connection').disabled = !!s.saving_connection;
}

// One line per shown status item, red when it is not in its normal state.
// When the driver sends the items' values too, they show as check marks.
function renderStatusLines(lines, checked) {
  const list = $('status-list');
  const marks = Array.isArray(checked) && checked.length === lines.length ? checked : null;
  const key = JSON.stringify([lines, marks]);
  if (list.dataset.key === key) return;
  list.dataset.key = key;
  list.replaceChildren(...lines.map((line, index) => {
    const item = document.createElement('li');
    if (marks) {
      const mark = document.createElement('input');
      mark.type = 'checkbox';
      mark.disabled = true;
      mark.checked = !!marks[index];
      item.appendChild(mark);
    }
    item.appendChild(document.createTextNode(line));
    if (line.includes('*')) item.className = 'alert';
    return item;
  }));
}

function showHelp() {
  const dialog = cloneTemplate('help-template');
  const close = dialog.querySelector('.close');
  close.addEventListener('click', () => closeDialog(dialog));
  openDialog(dialog, close);
}

// Opening a port list shows the ports present now, as the window's lists did.
export function refreshPortsOnOpen(list) {
  list.addEventListener('pointerdown', () => act('refresh_ports'));
  list.addEventListener('keydown', (e) => { if (e.key === 'F4' || (e.altKey && e.key === 'ArrowDown')) act('refresh_ports'); });
}

export function wire() {
  $('save-connection').addEventListener('click', () => act('save_connection'));
  for (const button of document.querySelectorAll('.auto-detect')) {
    button.addEventListener('click', () => act('auto_detect'));
  }
  for (const button of document.querySelectorAll('.help-button')) button.addEventListener('click', showHelp);
  refreshPortsOnOpen($('port-list'));
  $('port-list').addEventListener('change', (e) => {
    const port = e.target.value;
    const s = currentState();
    if (s) { s.selected_port = port; redraw(); }
    act('select_port', { port });
  });
}
