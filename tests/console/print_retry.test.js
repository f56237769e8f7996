// A point-of-sale page loses the answer to its print request (the request
// reached Tarvo and queued the receipt, the page's fetch failed) and posts
// the same request again with the same Idempotency-Key: it gets the first
// job back, marked as a replay, and the device prints one receipt.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { freePort, openBrowser, screenshot, servePage, startPrintWorld, waitFor } = require('./harness');

const SALE = 'S,1,______,_,__;Lapte praf;17;1;1;1;1;0;0;BUC';
const PAY = 'T,1,______,_,__;0;17;;;;';

// printWithRetries() posts with one key until an answer arrives, as the
// retry loop of the print API's documentation does, and reports each try.
function posPage(serviceUrl) {
  return `<!DOCTYPE html><html><head><meta charset="utf-8"><title>POS</title></head><body>
<script>
const service = ${JSON.stringify(serviceUrl)};
window.printWithRetries = async () => {
  const key = crypto.randomUUID();
  const body = JSON.stringify({ syntax: 'fprint', commands: ${JSON.stringify([SALE, PAY])} });
  const tries = [];
  for (let attempt = 1; attempt <= 3; attempt++) {
    try {
      const answer = await fetch(service + 'api/v1/print', {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'Idempotency-Key': key }, body,
      });
      tries.push({ status: answer.status, replayed: answer.headers.get('Idempotent-Replayed'), body: await answer.json() });
      return tries;
    } catch (lost) {
      tries.push({ error: String(lost) });
    }
  }
  return tries;
};
</script></body></html>`;
}

test('a page that lost the answer retries with its key and the receipt prints once', { timeout: 240000 }, async (t) => {
  const posPort = await freePort();
  const world = await startPrintWorld(t, 'tarvo-print-retry-', { settings: { PrintOrigins: 'http://127.0.0.1:' + posPort } });
  const { tarvo, sim } = world;
  const origin = await servePage(world, posPort, posPage(tarvo.url));

  const { context, errors } = await openBrowser(t, world.root);
  world.context = context;
  const page = await context.newPage();
  try {
    await page.goto(origin + '/');
    // The first post goes through to Tarvo, but its answer never reaches the page.
    const delivered = [];
    let lost = 0;
    await page.route(tarvo.url + 'api/v1/print', async (route) => {
      if (route.request().method() !== 'POST' || lost > 0) return route.fallback();
      lost += 1;
      const answer = await route.fetch();
      delivered.push({ status: answer.status(), body: await answer.json() });
      await route.abort('connectionreset');
    });
    const tries = await page.evaluate(() => window.printWithRetries());
    await screenshot(page, 'print-retry');

    assert.equal(delivered.length, 1, JSON.stringify(tries));
    assert.equal(delivered[0].status, 200, JSON.stringify(delivered));
    const jobId = delivered[0].body.job_id;
    assert.equal(tries.length, 2, JSON.stringify(tries));
    assert.match(tries[0].error, /Failed to fetch/);
    assert.equal(tries[1].status, 200, JSON.stringify(tries));
    assert.equal(tries[1].replayed, 'true', 'the replay header is exposed to the page');
    assert.equal(tries[1].body.job_id, jobId);
    assert.ok(['queued', 'processing', 'printed'].includes(tries[1].body.status), JSON.stringify(tries[1]));

    await waitFor('the job printed', () => fs.existsSync(path.join(tarvo.scanFolder, 'BonOK', jobId + '.bon')),
      { timeout: 60000 });
    await new Promise((resolve) => setTimeout(resolve, 1000));  // a few scan cycles for a second job, if any
    const receipts = (await sim.documents()).filter((d) => d.kind === 'fiscal' && d.lines.includes('LAPTE PRAF'));
    assert.equal(receipts.length, 1, JSON.stringify(receipts));
    assert.deepEqual(fs.readdirSync(path.join(tarvo.scanFolder, 'BonOK')), [jobId + '.bon']);
    assert.deepEqual(errors, [], 'the page raised errors');
  } catch (error) {
    world.failed = true;
    await screenshot(page, 'FAILED-print-retry').catch(() => {});
    throw error;
  }
});
