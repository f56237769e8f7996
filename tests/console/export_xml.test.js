// The XML export window in the browser, on the real tarvo, tarvo-devsim and the
// simulated device's export library: the proposed month, a month without Z
// reports (no folder asked for), and a month exported to its ZIP and its
// declaration, with the final export window that follows (downloads, the
// PDF, the mail's status line).
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { consoleState, screenshot, waitFor } = require('./harness');
const { layoutProblems } = require('./layout_check');
const { operatorTest, showFunctions } = require('./operator_helpers');

const pad = (n) => String(n).padStart(2, '0');

// The month before today's, as the window proposes it.
function previousMonth() {
  const today = new Date();
  const first = new Date(today.getFullYear(), today.getMonth() - 1, 1);
  return { month: first.getMonth() + 1, year: first.getFullYear() };
}

async function openExport(page) {
  await page.getByRole('tab', { name: 'Operatiuni Rapide' }).click();
  await page.getByRole('button', { name: 'Export XML', exact: true }).click();
  const dialog = page.locator('.export-dialog');
  await dialog.waitFor();
  return dialog;
}

async function putZReports(sim, month, year) {
  const records = [1, 2, 3].map((n) => ({
    number: n,
    time: `${year}-${pad(month)}-${pad(n + 4)}T21:00:00`,
    totals: [0, 1000 * n, 0, 0, 0],
    vat_rates: [1900, 900, 500, 10002],
    fiscal_receipts: n,
    cash_in: 0,
    cash_out: 0,
    payments: [0, 0, 1000 * n, 0, 0, 0, 0, 0, 0],
  }));
  const answer = await sim.control({ op: 'patch_state', patch: { fiscal_memory: records } });
  assert.equal(answer.ok, true);
}

function zipEntries(file) {
  const script = 'import sys, zipfile; print("\\n".join(sorted(zipfile.ZipFile(sys.argv[1]).namelist())))';
  return execFileSync('python3', ['-c', script, file], { encoding: 'utf8' }).trim().split('\n');
}

const settings = { ExportLibrary: process.env.TARVO_DEVSIM_EXPORT };

// The first message box as the operator sees it: its title, the kind its icon
// shows, its text; then closed with OK.
async function readMessageBox(page) {
  const box = page.locator('.message-box').first();
  await box.waitFor({ timeout: 60000 });
  const shown = {
    title: await box.locator('h3').textContent(),
    kind: await box.getAttribute('data-kind'),
    // The glyph its heading starts with.
    icon: await box.locator('h3').evaluate((h) => getComputedStyle(h, '::before').content.replace(/["\s]/g, '')),
    text: await box.locator('.text').textContent(),
  };
  await box.getByRole('button', { name: 'OK' }).click();
  return shown;
}

// The stand-in DUKIntegrator where tarvo runs the real one from.
function installDukStandin(home) {
  fs.mkdirSync(path.join(home, 'DUK'), { recursive: true });
  fs.copyFileSync(process.env.TARVO_DUK_STANDIN, path.join(home, 'DUK', 'DUKIntegrator.jar'));
}

operatorTest('the export window proposes last month and says when it has no Z report', { settings }, async ({ page, home }) => {
  const { month, year } = previousMonth();
  await showFunctions(page);
  const dialog = await openExport(page);
  assert.equal(await dialog.getByLabel('Export lunar').isChecked(), true);
  assert.equal(await dialog.getByLabel('Luna', { exact: true }).inputValue(), String(month));
  assert.equal(await dialog.getByLabel('An', { exact: true }).inputValue(), String(year));
  await dialog.getByLabel('Export dupa nr Z').check();
  assert.equal(await dialog.getByLabel('De la Z', { exact: true }).inputValue(), '1');
  await dialog.getByLabel('Export data').check();
  const lastDay = new Date(year, month, 0).getDate();
  assert.equal(await dialog.getByLabel('De la', { exact: true }).inputValue(), `01.${pad(month)}.${year}`);
  assert.equal(await dialog.getByLabel('Pana la', { exact: true }).inputValue(), `${lastDay}.${pad(month)}.${year}`);
  await dialog.getByLabel('Export lunar').check();
  await screenshot(page, 'export-xml-idle');

  await dialog.getByRole('button', { name: 'Start export' }).click();
  assert.deepEqual(await readMessageBox(page), {
    title: 'Export XML - Tarvo Daisy',
    kind: 'information',
    icon: '\u2139',
    text: `Nu exista rapoarte Z pentru luna ${pad(month)}/${year}, prin urmare nu exista fisiere XML de exportat.`,
  });
  assert.equal(await dialog.locator('.ex-chooser').isVisible(), false, 'no folder is asked for');
  assert.equal(fs.existsSync(path.join(home, 'Exporturi')), false);
  await waitFor('the window idle again', async () => !(await consoleState(page)).export_xml.running);
  assert.equal(await dialog.getByRole('button', { name: 'Start export' }).isVisible(), true);
  await dialog.getByRole('button', { name: 'Iesire' }).click();
  await dialog.waitFor({ state: 'detached' });

  // The quick panel's "XML" opens the same window.
  const quick = page.locator('#quick-panel').getByRole('button', { name: 'XML', exact: true });
  assert.equal(await quick.isEnabled(), true);
  await quick.click();
  await dialog.waitFor();
  assert.equal(await dialog.getByLabel('Export lunar').isChecked(), true);
  await dialog.getByRole('button', { name: 'Iesire' }).click();
  await dialog.waitFor({ state: 'detached' });
});

operatorTest('a failed export is said in an error box under the window\'s title',
  { settings: { ExportLibrary: '/nonexistent/libexport.so' } }, async ({ page, sim }) => {
    const { month, year } = previousMonth();
    await putZReports(sim, month, year);
    await showFunctions(page);
    const dialog = await openExport(page);
    await dialog.getByRole('button', { name: 'Start export' }).click();
    const chooser = dialog.locator('.ex-chooser');
    await chooser.waitFor({ timeout: 60000 });
    await chooser.getByRole('button', { name: 'OK' }).click();
    const shown = await readMessageBox(page);
    assert.deepEqual({ title: shown.title, kind: shown.kind, icon: shown.icon },
      { title: 'Export XML - Tarvo Daisy', kind: 'error', icon: '\u26d4' });
    assert.match(shown.text, /^Eroare Initializare Export XML Daisy\./);
    assert.match(shown.text, /nonexistent/);
    await waitFor('the window idle again', async () => !(await consoleState(page)).export_xml.running);
  });

operatorTest('a month exported from the console ends in its ZIP and the final export window', { settings }, async ({ page, sim, home }) => {
  installDukStandin(home);
  const { month, year } = previousMonth();
  await putZReports(sim, month, year);
  await showFunctions(page);
  const dialog = await openExport(page);
  await dialog.getByRole('button', { name: 'Start export' }).click();
  const chooser = dialog.locator('.ex-chooser');
  await chooser.waitFor({ timeout: 60000 });
  assert.equal(await chooser.locator('.ex-chooser-title').textContent(), 'Unde va fi salvat exportul');
  assert.equal(await chooser.locator('.ex-folder').inputValue(), path.join(home, 'Exporturi'));
  assert.equal(await dialog.getByRole('button', { name: 'Start export' }).isVisible(), false);
  assert.equal(await dialog.getByLabel('Export lunar').isEnabled(), false, 'the mode page is disabled while running');
  await screenshot(page, 'export-xml-destination');
  await chooser.getByRole('button', { name: 'OK' }).click();
  await dialog.waitFor({ state: 'detached', timeout: 60000 });

  const name = `Export_XML_Luna_${pad(month)}_${year}`;
  const folder = path.join(home, 'Exporturi', name);
  assert.deepEqual(fs.readdirSync(folder).sort(), ['A4200_De_Semnat.p7b.pdf', name + '.zip']);
  assert.deepEqual(zipEntries(path.join(folder, name + '.zip')),
    ['Perioada_raportare.p7b', 'Z_0001_DY448120.p7b', 'Z_0002_DY448120.p7b', 'Z_0003_DY448120.p7b']);

  // The final export window follows the export.
  const final = page.locator('.final-export-dialog');
  await final.waitFor({ timeout: 30000 });
  const send = final.locator('.fe-send');
  const address = final.getByLabel('Adresa Email');
  assert.equal(await send.textContent(), 'Introduceti o adresa de Email valida');
  assert.equal(await send.isDisabled(), true);
  for (const [typed, valid] of [['@firma.ro', false], ['a@firmaro', false], ['contabil@firma.ro.', false],
    ['contabil@firma.ro', true]]) {
    await address.fill(typed);
    await waitFor(`the send button for ${typed}`, async () => (await send.isEnabled()) === valid);
    assert.equal(await send.textContent(), valid ? 'Trimite declaratia prin Email' : 'Introduceti o adresa de Email valida');
  }

  // The folder's files, each a download carrying the run's token.
  await final.getByRole('button', { name: 'Deschide folderul exportului' }).click();
  const zipLink = final.getByRole('link', { name: name + '.zip' });
  await zipLink.waitFor();
  assert.equal(await final.locator('.fe-file-list li').count(), 2);
  const [download] = await Promise.all([page.waitForEvent('download'), zipLink.click()]);
  assert.equal(download.suggestedFilename(), name + '.zip');
  const saved = path.join(home, 'downloaded.zip');
  await download.saveAs(saved);
  assert.deepEqual(fs.readFileSync(saved), fs.readFileSync(path.join(folder, name + '.zip')));

  // The declaration opens in a new tab, shown inline as a PDF.
  const view = final.getByRole('link', { name: 'Vizualizeaza declaratia A4200' });
  assert.equal(await view.getAttribute('target'), '_blank');
  const pdf = await page.evaluate(async (href) => {
    const response = await fetch(href);
    const bytes = new Uint8Array(await response.arrayBuffer());
    return { status: response.status, type: response.headers.get('Content-Type'),
      disposition: response.headers.get('Content-Disposition'), start: String.fromCharCode(...bytes.slice(0, 5)) };
  }, await view.getAttribute('href'));
  assert.deepEqual(pdf, { status: 200, type: 'application/pdf',
    disposition: "inline; filename=\"A4200_De_Semnat.p7b.pdf\"; filename*=UTF-8''A4200_De_Semnat.p7b.pdf", start: '%PDF-' });
  await screenshot(page, 'final-export-window');
  // A till's small screen: the window with its file list still fits and can be touched.
  await page.setViewportSize({ width: 800, height: 600 });
  assert.deepEqual(await layoutProblems(page, final), []);
  await screenshot(page, 'final-export-window-800x600');

  // No mail server is set up: the wait shows its dots, then the sender's error in red.
  await send.click();
  const status = final.locator('.fe-status');
  await waitFor('the waiting line', async () => (await status.textContent()).startsWith('Se trimite mail catre contabil@firma.ro'));
  await waitFor('the red status line', async () => (await status.getAttribute('class')).includes('red'), { timeout: 45000 });
  assert.match(await status.textContent(), /^Eroare: ERROR:/);
  assert.equal(await status.evaluate((e) => getComputedStyle(e).color), 'rgb(192, 0, 0)');
  assert.equal(await send.isEnabled(), true, 'the button is back for another try');

  await final.getByRole('button', { name: 'Iesire' }).click();
  await final.waitFor({ state: 'detached' });
});
