// The operator's buttons, on the quick tab and beside the journal alike:
// X and Z reports, cash in and out, the reports window, the cash drawer.
import { $ } from './dom.js';
import { act, currentState, redraw } from './link.js';

export function render(s) {
  for (const button of document.querySelectorAll('.report-z')) button.disabled = !!s.z_running;
  $('open-drawer').hidden = !(s.settings || {}).DrawerType;
}

function pressReportZ() {
  const s = currentState();
  if (s) { s.z_running = true; redraw(); }
  act('report_z');
}

export function wire() {
  for (const button of document.querySelectorAll('.report-x')) button.addEventListener('click', () => act('report_x'));
  for (const button of document.querySelectorAll('.report-z')) button.addEventListener('click', pressReportZ);
  for (const button of document.querySelectorAll('[data-cash-mode]')) {
    button.addEventListener('click', () => act('cash_open', { mode: Number(button.dataset.cashMode) }));
  }
  $('op-reports').addEventListener('click', () => act('reports_open'));
  $('open-drawer').addEventListener('click', () => act('open_drawer'));
}
