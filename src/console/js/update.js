// The bottom panel: the local and online versions in their colours, the
// button that downloads a newer Tarvo and the download's progress. The
// driver decides every state; the page only draws it.
import { $ } from './dom.js';
import { act } from './link.js';

function colour(element, name) {
  element.classList.toggle('red', name === 'red');
  element.classList.toggle('green', name === 'green');
}

export function render(s) {
  const view = s.update;
  if (!view) return;
  $('version').hidden = !view.panel_visible;
  colour($('local-version'), view.local_colour);
  const online = $('online-version');
  online.hidden = !view.online_visible;
  online.textContent = view.online_text;
  colour(online, view.online_colour);
  const button = $('update-download');
  button.hidden = !view.button_visible;
  button.disabled = !view.button_enabled;
  button.textContent = view.button_text;
  const progress = $('update-progress');
  progress.hidden = !view.progress_visible;
  progress.value = view.progress;
}

export function wire() {
  $('update-download').addEventListener('click', () => act('update_download'));
}
