// "Setari si Rapoarte": shows the functions area (its tabs) and the quick
// buttons beside the journal; which tab is open is the page's own business.
import { $ } from './dom.js';
import { act, redraw } from './link.js';

let functionsShown = false;

export function render() {
  $('functions').hidden = !functionsShown;
  $('quick-panel').hidden = !functionsShown;
  $('toggle-functions').setAttribute('aria-pressed', String(functionsShown));
}

export function wire() {
  $('toggle-functions').addEventListener('click', () => {
    functionsShown = !functionsShown;
    redraw();
  });
  const tabs = document.querySelectorAll('#function-tabs [role=tab]');
  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      for (const other of tabs) {
        const selected = other === tab;
        other.setAttribute('aria-selected', String(selected));
        $('tab-' + other.dataset.tab).hidden = !selected;
      }
      // The drawer's port list is on this tab.
      if (tab.dataset.tab === 'driver-settings') act('refresh_ports');
    });
  }
}
