// docs/openapi.yaml is a valid OpenAPI description, and the real service's
// answers match it: each answer body is checked against the schema the
// document gives for its path, method and status.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const SwaggerParser = require('@apidevtools/swagger-parser');
const Ajv = require('ajv');
const { request, startPrintWorld, waitFor } = require('./harness');

const DOCUMENT = path.resolve(__dirname, '..', '..', 'docs', 'openapi.yaml');
const SALE = 'S,1,______,_,__;Biscuiti;3;1;1;1;1;0;0;BUC';
const PAY = 'T,1,______,_,__;0;3;;;;';

test('the OpenAPI description is valid and the service answers as it says', { timeout: 240000 }, async (t) => {
  const api = await SwaggerParser.validate(DOCUMENT);  // throws on an invalid document
  const ajv = new Ajv({ strict: false, allErrors: true });
  // OpenAPI 3.0's "nullable" and "example" are not JSON Schema; nothing here uses nullable.
  const check = (method, urlPath, answer) => {
    const operation = api.paths[urlPath.split('?')[0]][method.toLowerCase()];
    const documented = operation.responses[String(answer.status)];
    assert.ok(documented, `${method} ${urlPath}: status ${answer.status} is not documented (${answer.text})`);
    const schema = documented.content['application/json'].schema;
    const validate = ajv.compile(schema);
    const body = JSON.parse(answer.text);
    assert.ok(validate(body), `${method} ${urlPath} ${answer.status}: ${JSON.stringify(validate.errors)} in ${answer.text}`);
    return body;
  };

  const { tarvo } = await startPrintWorld(t, 'tarvo-openapi-');

  const call = async (method, urlPath, { body, headers = {} } = {}) => {
    const answer = await request(tarvo.port, {
      method, urlPath, body, headers: body === undefined ? headers : { 'Content-Type': 'application/json', ...headers },
    });
    return { answer, body: check(method, urlPath, answer) };
  };
  const receipt = JSON.stringify({ syntax: 'fprint', commands: [SALE, PAY] });

  await call('GET', '/api/v1/health');
  await call('GET', '/api/v1/last-receipt');  // 404: nothing completed yet
  const queued = (await call('POST', '/api/v1/print', { body: receipt, headers: { 'Idempotency-Key': 'openapi-1' } })).body;
  const replay = await call('POST', '/api/v1/print', { body: receipt, headers: { 'Idempotency-Key': 'openapi-1' } });
  assert.equal(replay.answer.headers['idempotent-replayed'], 'true');
  assert.equal(replay.body.job_id, queued.job_id);
  const reused = await call('POST', '/api/v1/print', {
    body: JSON.stringify({ syntax: 'fprint', commands: [PAY] }), headers: { 'Idempotency-Key': 'openapi-1' },
  });
  assert.equal(reused.answer.status, 422);
  assert.equal((await call('POST', '/api/v1/print', { body: receipt, headers: { 'Idempotency-Key': '' } })).answer.status, 400);
  assert.equal((await call('POST', '/api/v1/print', { body: '{"commands":' })).answer.status, 400);
  await waitFor('the job printed', async () => (await call('GET', '/api/v1/status?job_id=' + queued.job_id)).body.status === 'printed',
    { timeout: 60000, interval: 200 });
  await call('GET', '/api/v1/status');
  await call('GET', '/api/v1/status?job_id=http_00000000_000000_000_0');  // 404
  await call('GET', '/api/v1/last-receipt');
  assert.equal((await call('GET', '/api/v1/health', { headers: { Host: 'shop.example' } })).answer.status, 403);

  // The description itself is served, the very file the program was built with,
  // under the same loopback rule as the rest of the print API.
  const served = await request(tarvo.port, { method: 'GET', urlPath: '/api/v1/openapi.yaml' });
  assert.equal(served.status, 200);
  assert.match(served.headers['content-type'], /^application\/yaml/);
  assert.equal(served.text, fs.readFileSync(DOCUMENT, 'utf8'));
  const foreign = await request(tarvo.port, { method: 'GET', urlPath: '/api/v1/openapi.yaml', headers: { Host: 'shop.example' } });
  assert.equal(foreign.status, 403);
  check('GET', '/api/v1/openapi.yaml', foreign);
});
