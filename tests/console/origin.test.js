// A web page from another local origin cannot drive the printer through the
// console: not with a JSON fetch, not with a guessed token, not with a
// no-cors fetch or a form post, and not by naming another host.
'use strict';

const assert = require('node:assert/strict');
const http = require('node:http');
const { consoleState, consoleTest, freePort, request, screenshot, waitFor } = require('./harness');

// The attacking page: every way a browser lets a foreign page send a request
// to the console, then a report of what it could see.
function attackPage(consolePort, action, scanFolder) {
  const base = 'http://127.0.0.1:' + consolePort;
  const body = JSON.stringify({ action, scan_folder: scanFolder });
  // A text/plain form whose body is valid JSON: name + "=" + value.
  const formName = body.slice(0, -1) + ',"pad":"';
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>attack</title></head><body>
<iframe name="sink"></iframe>
<form id="form" method="POST" action="${base}/api/v1/console/action" enctype="text/plain" target="sink">
<input type="hidden" id="field" value='"}'></form>
<script>
const target = ${JSON.stringify(base + '/api/v1/console/action')};
const body = ${JSON.stringify(body)};
const results = {};
async function attempt(name, run) {
  try { const r = await run(); results[name] = r.type + ' ' + r.status; } catch (e) { results[name] = 'blocked'; }
}
(async () => {
  await attempt('json', () => fetch(target, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body }));
  await attempt('guessed token', () => fetch(target, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tarvo-Console': '00112233445566778899aabbccddeeff' }, body }));
  await attempt('no-cors', () => fetch(target, { method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body }));
  await attempt('read state', async () => {
    const r = await fetch(${JSON.stringify(base + '/api/v1/console/state?since=0')}); await r.json(); return r; });
  await attempt('read page', async () => { const r = await fetch(${JSON.stringify(base + '/')}); await r.text(); return r; });
  const field = document.getElementById('field');
  field.name = ${JSON.stringify(formName)};
  const sink = document.querySelector('iframe');
  const loaded = new Promise((resolve) => sink.addEventListener('load', resolve, { once: true }));
  document.getElementById('form').submit();
  await loaded;
  results.form = 'posted';
  window.attackResults = results;
})();
</script></body></html>`;
}

async function startAttacker(t, consolePort, scanFolder) {
  const port = await freePort();
  const server = http.createServer((req, res) => {
    const action = new URL(req.url, 'http://x').searchParams.get('action') || '';
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(attackPage(consolePort, action, scanFolder));
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return 'http://127.0.0.1:' + port + '/';
}

async function attack(context, attackerUrl, action) {
  const page = await context.newPage();
  await page.goto(attackerUrl + '?action=' + action);
  const results = await page.waitForFunction(() => window.attackResults, null, { timeout: 30000 });
  const value = await results.jsonValue();
  await page.close();
  return value;
}

function assertAttackSeesNothing(results) {
  // The requests that need the console's permission never leave the browser,
  // and nothing the console answers can be read.
  assert.equal(results.json, 'blocked');
  assert.equal(results['guessed token'], 'blocked');
  assert.equal(results['read state'], 'blocked');
  assert.equal(results['read page'], 'blocked');
  // These two are sent; the console itself must refuse them.
  assert.equal(results['no-cors'], 'opaque 0');
  assert.equal(results.form, 'posted');
}

consoleTest('a page from another origin cannot start or stop the driver', {}, async ({ context, page, tarvo }, t) => {
  await page.waitForSelector('#conn-0:visible', { timeout: 60000 });
  const attackerUrl = await startAttacker(t, tarvo.port, tarvo.scanFolder);

  // Stopped: the foreign page tries to start it.
  assertAttackSeesNothing(await attack(context, attackerUrl, 'start_driver'));
  let state = await consoleState(page);
  assert.equal(state.driver_started, false);
  assert.equal(state.stopping, false);

  // Started from the console itself: the foreign page tries to stop it.
  await page.locator('#start-driver').click();
  await page.waitForSelector('#stop-driver:visible', { timeout: 60000 });
  assertAttackSeesNothing(await attack(context, attackerUrl, 'stop_driver'));
  await page.waitForTimeout(1000);
  state = await consoleState(page);
  assert.equal(state.driver_started, true);
  assert.equal(state.stopping, false);
  assert.equal(await page.locator('#stop-driver').isVisible(), true);
  await screenshot(page, 'after-foreign-page');

  // A page reached under another host name (DNS rebinding) gets neither the
  // page with the token nor the actions, even with the right token.
  const token = await page.locator('meta[name="tarvo-console-token"]').getAttribute('content');
  assert.match(token, /^[0-9a-f]{16,}$/i);
  const foreignHost = { Host: 'tarvo.attacker.test:' + tarvo.port };
  const pageAnswer = await request(tarvo.port, { headers: foreignHost });
  assert.equal(pageAnswer.status, 403);
  assert.ok(!pageAnswer.text.includes(token));
  const stopBody = JSON.stringify({ action: 'stop_driver' });
  const rebound = await request(tarvo.port, {
    method: 'POST', urlPath: '/api/v1/console/action', body: stopBody,
    headers: Object.assign({ 'Content-Type': 'text/plain;charset=UTF-8', 'X-Tarvo-Console': token }, foreignHost),
  });
  assert.equal(rebound.status, 403);
  assert.equal(rebound.headers['access-control-allow-origin'], undefined);
  assert.equal((await consoleState(page)).driver_started, true);

  // The form's body with the console's own host and token does stop it: the
  // refusals above came from the guard, not from a request the driver could
  // not have understood.
  const formBody = JSON.stringify({ action: 'stop_driver', scan_folder: tarvo.scanFolder }).slice(0, -1) + ',"pad":"="}';
  const own = await request(tarvo.port, {
    method: 'POST', urlPath: '/api/v1/console/action', body: formBody,
    headers: { 'Content-Type': 'text/plain;charset=UTF-8', 'X-Tarvo-Console': token, Host: '127.0.0.1:' + tarvo.port },
  });
  assert.equal(own.status, 200, own.text);
  assert.equal(JSON.parse(own.text).ok, true);
  await waitFor('the driver stopped', async () => (await consoleState(page)).driver_started === false, { timeout: 60000 });
});
