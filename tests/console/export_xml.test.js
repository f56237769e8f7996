// The XML export window in the browser, on the real tarvo, tarvo-devsim and the
// simulated device's export library: the proposed month, a month without Z
// reports (no folder asked for), and a month exported to its ZIP.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { consoleState, screenshot, waitFor } = require('./harness');
const { closeMessage, operatorTest, showFunctions } = require('./operator_helpers');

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
  assert.equal(await closeMessage(page),
    `Nu exista rapoarte Z pentru luna ${pad(month)}/${year}, prin urmare nu exista fisiere XML de exportat.`);
  assert.equal(await dialog.locator('.ex-chooser').isVisible(), false, 'no folder is asked for');
  assert.equal(fs.existsSync(path.join(home, 'Exporturi')), false);
  await waitFor('the window idle again', async () => !(await consoleState(page)).export_xml.running);
  assert.equal(await dialog.getByRole('button', { name: 'Start export' }).isVisible(), true);
  await dialog.getByRole('button', { name: 'Iesire' }).click();
  await dialog.waitFor({ state: 'detached' });
});

operatorTest('a month exported from the console ends in its ZIP', { settings }, async ({ page, sim, home }) => {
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
});
