// Small page helpers every window of the console uses.

export const $ = (id) => document.getElementById(id);

// An edit keeps what the operator is typing; the driver's value shows again
// once the text has been sent.
export function isBeingEdited(input) {
  return input.dataset.dirty === '1' || document.activeElement === input;
}

// Options are the ports present; a stored value that is not among them is
// still shown, so the list never pretends another port is chosen.
export function fillSelect(select, ports, value, blankWhenNone) {
  const names = ports.slice();
  if (value && !names.includes(value)) names.unshift(value);
  if (!value && blankWhenNone) names.unshift('');
  const key = JSON.stringify(names);
  if (select.dataset.key !== key) {
    select.dataset.key = key;
    select.replaceChildren(...names.map((name) => {
      const option = document.createElement('option');
      option.value = name;
      option.textContent = name;
      return option;
    }));
  }
  if (select.value !== value) select.value = value;
}

// A fresh copy of a dialog the page keeps as a template.
export function cloneTemplate(id) {
  return $(id).content.firstElementChild.cloneNode(true);
}
