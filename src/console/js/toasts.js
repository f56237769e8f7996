// The driver's notifications, shown for a while in a band above the footer.
import { $ } from './dom.js';

const TOAST_MS = 8000;
const TOAST_LIMIT = 3;

// Like the tray's balloon, a notification repeated while it is still shown
// (a condition reported every cycle) refreshes the one on screen.
export function showToast(event) {
  const box = $('toasts');
  const key = event.level + '\n' + event.title + '\n' + event.text;
  for (const shown of box.children) {
    if (shown.dataset.key === key) {
      clearTimeout(Number(shown.dataset.timer));
      shown.dataset.timer = String(setTimeout(() => shown.remove(), TOAST_MS));
      box.appendChild(shown);
      return;
    }
  }
  const toast = document.createElement('div');
  toast.dataset.key = key;
  toast.className = 'toast' + (Number(event.level) === 3 ? ' error' : '');
  toast.setAttribute('role', 'status');
  const title = document.createElement('div');
  title.className = 'toast-title';
  title.textContent = event.title;
  const text = document.createElement('div');
  text.className = 'toast-text';
  text.textContent = event.text;
  toast.append(title, text);
  toast.addEventListener('click', () => toast.remove());
  box.appendChild(toast);
  while (box.childElementCount > TOAST_LIMIT) box.firstElementChild.remove();
  toast.dataset.timer = String(setTimeout(() => toast.remove(), TOAST_MS));
}
