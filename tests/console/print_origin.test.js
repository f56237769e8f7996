// A point-of-sale page served from another local origin prints through the
// HTTP print service once the operator has allowed its site in the console:
// a JSON POST (so the browser sends a CORS pre-flight first), then the job's
// status polled until the simulator has printed it. Before the approval and
// after the site is taken off the list, the page can neither print nor read.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { consoleState, freePort, openBrowser, request, screenshot, servePage, startPrintWorld, waitFor } = require('./harness');

const SALE = 'S,1,______,_,__;Cafea boabe;12.5;2;1;1;1;0;0;BUC';
const PAY = 'T,1,______,_,__;0;25;;;;';

// The page a point-of-sale program would show. printReceipt() queues the
// receipt, follows the job and answers what it saw; readJob() tries to read
// a job's status and the last receipt.
function posPage(serviceUrl) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>POS</title></head><body>
<p id="state">ready</p>
<script>
const service = ${JSON.stringify(serviceUrl)};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
window.printReceipt = async () => {
  const result = { seen: [] };
  try {
    const queuedAnswer = await fetch(service + 'api/v1/print', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ syntax: 'fprint', commands: ${JSON.stringify([SALE, PAY])} }),
    });
    result.queuedStatus = queuedAnswer.status;
    result.queued = await queuedAnswer.json();
    if (!queuedAnswer.ok) throw new Error('not queued');
    for (let i = 0; i < 600; i++) {
      const answer = await fetch(service + 'api/v1/status?job_id=' + encodeURIComponent(result.queued.job_id));
      result.job = await answer.json();
      if (result.seen[result.seen.length - 1] !== result.job.status) result.seen.push(result.job.status);
      if (result.job.status === 'printed' || result.job.status === 'failed') break;
      await sleep(100);
    }
    const last = await fetch(service + 'api/v1/last-receipt');
    result.last = await last.json();
  } catch (error) {
    result.error = String(error);
  }
  // The console's own endpoints send no CORS headers: the browser keeps
  // their answer from this page.
  try {
    await (await fetch(service + 'api/v1/console/state?since=0')).json();
    result.console = 'read';
  } catch (error) {
    result.console = 'blocked';
  }
  document.getElementById('state').textContent = JSON.stringify(result);
  return result;
};
const read = async (url) => {
  try {
    const answer = await fetch(url);
    return answer.status + ' ' + JSON.stringify(await answer.json());
  } catch (error) {
    return 'blocked';
  }
};
window.readJob = async (jobId) => ({
  status: await read(service + 'api/v1/status?job_id=' + encodeURIComponent(jobId)),
  last: await read(service + 'api/v1/last-receipt'),
});
</script></body></html>`;
}

// The service's answer to a page of an origin the operator has not approved.
function assertOriginRefused(answer, what) {
  assert.equal(answer.status, 403, what + ': ' + answer.text);
  const body = JSON.parse(answer.text);
  assert.equal(body.ok, false, what);
  assert.equal(body.error.code, 'ORIGIN_NOT_APPROVED', what);
  assert.equal(typeof body.error.message, 'string', what);
  assert.ok(body.error.message.length > 0, what);
  for (const header of Object.keys(answer.headers)) {
    assert.ok(!header.startsWith('access-control-'), what + ' sent ' + header);
  }
}

// The receipt files the service has queued or the driver has printed.
function jobFiles(tarvo) {
  const bon = (folder) => (fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith('.bon')) : []);
  return { queued: bon(tarvo.scanFolder), printed: bon(path.join(tarvo.scanFolder, 'BonOK')) };
}

test('a page of another local origin prints only while the operator allows its site', { timeout: 240000 }, async (t) => {
  const world = await startPrintWorld(t, 'tarvo-print-origin-');
  const { tarvo, sim } = world;
  const health = await request(tarvo.port, { urlPath: '/api/v1/health' });
  assert.equal(JSON.parse(health.text).printer.ready, true, health.text);

  // The point-of-sale page on its own loopback port.
  const origin = await servePage(world, await freePort(), posPage(tarvo.url));

  const { context, errors } = await openBrowser(t, world.root);
  world.context = context;
  const page = await context.newPage();
  // What the browser sends to the service, pre-flights included.
  const sent = [];
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', ({ request: r }) => {
    if (r.url.startsWith(tarvo.url)) sent.push(r.method + ' ' + new URL(r.url).pathname);
  });
  let consolePage = null;
  const printBody = JSON.stringify({ syntax: 'fprint', commands: [SALE, PAY] });
  const fromPos = { Origin: origin, 'Content-Type': 'application/json' };
  try {
    await page.goto(origin + '/');

    // Not approved yet: the page cannot queue anything.
    const refused = await page.evaluate(() => window.printReceipt());
    assert.match(refused.error || '', /Failed to fetch/, JSON.stringify(refused));
    assert.equal(refused.queued, undefined, JSON.stringify(refused));
    assert.equal(refused.console, 'blocked');

    // The console, opened in the same browser, asks about that site alone.
    consolePage = await context.newPage();
    await tarvo.openConsole(consolePage);
    const question = consolePage.locator('.message-box');
    await question.waitFor({ timeout: 60000 });
    assert.equal(await question.locator('.text').textContent(),
      'Permiteti site-ului ' + origin + ' sa tipareasca bonuri fiscale?');
    assert.deepEqual((await consoleState(consolePage)).print_origins,
      { approved: [], asking: [origin], open_to_all: false });
    await screenshot(consolePage, 'print-origin-question');

    // What the page was told, and its pre-flight: refused, with nothing for
    // the browser to hand to the page. Nothing was queued.
    assertOriginRefused(await request(tarvo.port, { method: 'POST', urlPath: '/api/v1/print', headers: fromPos, body: printBody }),
      'the print request');
    assertOriginRefused(await request(tarvo.port, {
      method: 'OPTIONS', urlPath: '/api/v1/print',
      headers: { Origin: origin, 'Access-Control-Request-Method': 'POST', 'Access-Control-Request-Headers': 'content-type' },
    }), 'the pre-flight');
    assert.deepEqual(jobFiles(tarvo), { queued: [], printed: [] });
    assert.deepEqual((await sim.documents()).filter((document) => (document.lines || []).includes('CAFEA BOABE')), []);
    // Still one question for the site that tried three times.
    await consolePage.waitForTimeout(1000);
    assert.equal(await question.count(), 1);

    await question.getByRole('button', { name: 'Permite' }).click();
    await question.waitFor({ state: 'detached' });
    await waitFor('the site approved', async () => {
      const origins = (await consoleState(consolePage)).print_origins;
      return origins.approved.includes(origin) && origins.asking.length === 0;
    });
    assert.equal(await consolePage.locator('.message-box').count(), 0);

    // Approved: the same page prints as any local program does.
    sent.length = 0;
    const result = await page.evaluate(() => window.printReceipt());
    await screenshot(page, 'print-origin-result');

    assert.equal(result.error, undefined, JSON.stringify(result));
    assert.equal(result.queuedStatus, 200, JSON.stringify(result));
    assert.match(result.queued.job_id, /^http_\d{8}_\d{6}_\d{3}_\d{1,5}$/);
    assert.deepEqual(result.queued, {
      ok: true, job_id: result.queued.job_id, status: 'queued', syntax: 'fprint',
      queued_file: result.queued.job_id + '.bon',
    });
    assert.equal(result.job.status, 'printed', JSON.stringify(result));
    assert.equal(result.job.job_id, result.queued.job_id);
    assert.equal(result.job.result.type, 'receipt');
    assert.equal(result.job.result.CommandName, 'close_fiscal_receipt');
    assert.equal(result.job.result.DeviceSerial, 'DY448120');
    assert.ok(['queued', 'processing'].includes(result.seen[0]), result.seen.join(' -> '));
    assert.equal(result.seen[result.seen.length - 1], 'printed');
    assert.deepEqual(result.last, {
      ok: true, status: 'printed', job_id: result.queued.job_id, result: result.job.result, has_answer: true,
    });
    assert.equal(result.console, 'blocked');

    // The browser asked first (the JSON content type needs a pre-flight) and
    // sent the post once the service had allowed it. (The order of these
    // events is not the order on the wire, so only their presence counts.)
    assert.equal(sent.filter((line) => line === 'OPTIONS /api/v1/print').length, 1, sent.join('\n'));
    assert.equal(sent.filter((line) => line === 'POST /api/v1/print').length, 1, sent.join('\n'));

    // The simulator printed that receipt, once: the refused attempts left nothing.
    const fiscal = (await sim.documents()).filter((document) => document.kind === 'fiscal');
    const receipts = fiscal.filter((document) => document.lines.includes('CAFEA BOABE'));
    assert.equal(receipts.length, 1, fiscal.map((document) => document.lines.join('\n')).join('\n\n'));
    assert.ok(receipts[0].lines.includes('TOTAL                                25.00'), receipts[0].lines.join('\n'));
    assert.ok(fs.existsSync(path.join(tarvo.scanFolder, 'BonOK', result.queued.job_id + '.bon')));
    const jobId = result.queued.job_id;
    const readable = await page.evaluate((id) => window.readJob(id), jobId);
    assert.match(readable.status, /^200 /, readable.status);
    assert.equal(JSON.parse(readable.status.slice(4)).status, 'printed');

    // The operator takes the site off the list in "Setari Driver".
    await consolePage.getByRole('button', { name: 'Setari si Rapoarte' }).click();
    await consolePage.getByRole('tab', { name: 'Setari Driver' }).click();
    const entry = consolePage.locator('#origin-list li', { hasText: origin });
    await entry.getByRole('button', { name: 'Sterge' }).click();
    await entry.waitFor({ state: 'detached' });
    await waitFor('the site removed', async () => !(await consoleState(consolePage)).print_origins.approved.includes(origin));

    // The page can neither read its job nor print any more.
    assert.deepEqual(await page.evaluate((id) => window.readJob(id), jobId), { status: 'blocked', last: 'blocked' });
    const again = await page.evaluate(() => window.printReceipt());
    assert.match(again.error || '', /Failed to fetch/, JSON.stringify(again));
    assert.equal(again.queued, undefined, JSON.stringify(again));
    assertOriginRefused(await request(tarvo.port, { urlPath: '/api/v1/status?job_id=' + jobId, headers: { Origin: origin } }),
      'the job read after the removal');
    assertOriginRefused(await request(tarvo.port, { method: 'POST', urlPath: '/api/v1/print', headers: fromPos, body: printBody }),
      'the print request after the removal');
    assert.deepEqual(jobFiles(tarvo), { queued: [], printed: [jobId + '.bon'] });
    // A program that sends no Origin is served as before.
    const native = await request(tarvo.port, { urlPath: '/api/v1/status?job_id=' + jobId });
    assert.equal(native.status, 200, native.text);
    assert.equal(JSON.parse(native.text).status, 'printed');
    assert.equal((await sim.documents()).filter((document) => (document.lines || []).includes('CAFEA BOABE')).length, 1);
    assert.deepEqual(errors, [], 'the pages raised errors');
  } catch (error) {
    world.failed = true;
    await screenshot(page, 'FAILED-print-origin').catch(() => {});
    if (consolePage) await screenshot(consolePage, 'FAILED-print-origin-console').catch(() => {});
    throw error;
  }
});
