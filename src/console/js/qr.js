// The QR printing slider beside the quick buttons.
import { $ } from './dom.js';
import { messageBox } from './dialogs.js';
import { act, currentState, setLocalSetting } from './link.js';

const QR_QUESTION =
  'Generarea codului QR in Tarvo este o functie suplimentara si nu inlocuieste codul QR prevazut de lege.\r\n\r\n' +
  'Codul QR prevazut de lege trebuie generat de casa de marcat, independent de aplicatia Tarvo.\r\n\r\n' +
  'Contactati furnizorul casei de marcat pentru a afla cand va fi disponibila actualizarea firmware-ului.\r\n\r\n' +
  'Ati inteles si doriti sa activati printarea QR Tarvo?';

export function render(s) {
  const on = !!(s.settings || {}).PrintQr;
  const slider = $('qr-slider');
  const hint = on ? 'Printare QR activata' : 'Printare QR dezactivata';
  slider.setAttribute('aria-checked', String(on));
  slider.title = hint;
  $('qr-hint').textContent = hint;
}

// Switching it on needs the operator to confirm it does not replace the
// code the law asks the device itself to print.
async function pressQrSlider() {
  if (!currentState()) return;
  const on = $('qr-slider').getAttribute('aria-checked') === 'true';
  if (!on) {
    const answer = await messageBox({
      title: 'Tarvo - Activare printare QR', text: QR_QUESTION, warning: true,
      buttons: [{ label: 'Da', value: true }, { label: 'Nu', value: false, preselected: true }],
    });
    if (answer !== true) return;
  }
  setLocalSetting('PrintQr', !on);
  act('set_print_qr', { on: !on });
}

export function wire() {
  $('qr-slider').addEventListener('click', pressQrSlider);
}
