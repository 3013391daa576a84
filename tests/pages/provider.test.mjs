// The settings page's provider card: the choice, the own model's fields, Test connection,
// and failures of the own model shown as the core words them.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv, openPage, until } from './harness.mjs';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

const OWN = {
  provider: 'openai', url: 'http://localhost:11434/v1', model: 'llama3.2', time_limit: 300, model_key: null,
};

async function withSettings(responses, fn) {
  const p = await openPage(env, '/index.html', { responses });
  try {
    await p.waitForCall('check_accessibility_granted');
    await p.waitForCall('get_provider');
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

const argsOf = async (p, name) => (await p.callsOf(name)).map((c) => c.args);
const hidden = (p, selector) => p.page.locator(selector).evaluate((el) => el.hidden);

describe('provider card', () => {
  test('a saved own model fills the fields and shows them', async () => {
    await withSettings({ get_provider: { value: { ...OWN, model_key: '…abcd' } } }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama3.2');
      assert.equal(await p.page.locator('#provider').inputValue(), 'openai');
      assert.equal(await p.page.locator('#provider-url').inputValue(), 'http://localhost:11434/v1');
      assert.equal(await p.page.locator('#provider-time-limit').inputValue(), '300');
      assert.equal(await p.page.locator('#provider-key').getAttribute('placeholder'), 'saved (…abcd)');
      assert.equal(await p.page.locator('#provider-key').inputValue(), '');
      assert.equal(await hidden(p, '#own-model'), false);
      assert.equal(await hidden(p, '#provider-key-clear'), false);
    });
  });

  test('no saved choice: the stored key decides what the card shows', async () => {
    const none = { provider: '', url: '', model: '', time_limit: 120, model_key: null };
    for (const [preview, shown] of [[null, 'hosted'], ['sk-ant-…wxyz', 'anthropic']]) {
      await withSettings({ get_provider: { value: none }, anthropic_key_preview: { value: preview } }, async (p) => {
        await until(p.page, (v) => document.getElementById('provider').value === v, shown);
        assert.equal(await hidden(p, '#own-model'), true);
        assert.equal(await p.page.locator('#provider-time-limit').inputValue(), '120');
      });
    }
  });

  test('choosing your own model and saving sends the key first, then the choice', async () => {
    await withSettings({
      get_provider: { value: { provider: '', url: '', model: '', time_limit: 120, model_key: null } },
      set_model_key: { value: '…-key' },
      set_provider: { value: null },
    }, async (p) => {
      await p.page.selectOption('#provider', 'openai');
      assert.equal(await hidden(p, '#own-model'), false);
      await p.page.fill('#provider-url', ' http://192.168.1.20:8080/v1 ');
      await p.page.fill('#provider-model', 'tiny');
      await p.page.fill('#provider-key', 'lan-key');
      await p.page.fill('#provider-time-limit', '45');
      await p.page.click('#provider-save');
      await p.waitForCall('set_provider');
      const names = (await p.names()).filter((n) => n.startsWith('set_'));
      assert.deepEqual(names, ['set_model_key', 'set_provider']);
      assert.deepEqual(await argsOf(p, 'set_model_key'), [{ key: 'lan-key' }]);
      assert.deepEqual(await argsOf(p, 'set_provider'),
        [{ provider: 'openai', url: 'http://192.168.1.20:8080/v1', model: 'tiny', time_limit: 45 }]);
      await until(p.page, () => document.getElementById('provider-status').textContent.startsWith('Saved'));
      assert.equal(await p.text('#provider-status'), 'Saved. Drafts go to tiny at http://192.168.1.20:8080/v1.');
      assert.equal(await p.page.locator('#provider-key').inputValue(), '');
    });
  });

  test("the core's refusal to save is shown as it is", async () => {
    const refusal = 'plain http is only allowed to this computer or a private network; use https for 8.8.8.8';
    await withSettings({ get_provider: { value: OWN }, set_provider: { error: refusal } }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama3.2');
      await p.page.click('#provider-save');
      await until(p.page, () => document.getElementById('provider-status').textContent !== '');
      assert.equal(await p.text('#provider-status'), refusal);
      assert.deepEqual(await argsOf(p, 'set_model_key'), [], 'an empty key field keeps the stored key');
    });
  });

  test('Test connection offers the listed models in the model field', async () => {
    await withSettings({
      get_provider: { value: OWN },
      test_model_connection: {
        value: { models: ['llama3.2', 'qwen3:0.6b'], models_error: null, reply_error: null },
      },
    }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama3.2');
      await p.page.click('#provider-test');
      await until(p.page, () => document.getElementById('provider-status').textContent.startsWith('✓'));
      assert.deepEqual(await argsOf(p, 'test_model_connection'),
        [{ url: 'http://localhost:11434/v1', model: 'llama3.2', time_limit: 300, key: '' }]);
      assert.equal(await p.text('#provider-status'),
        '✓ Connected — llama3.2 answered.\nThe server lists 2 models: llama3.2, qwen3:0.6b.');
      const offered = await p.page.locator('#provider-models option').evaluateAll((os) => os.map((o) => o.value));
      assert.deepEqual(offered, ['llama3.2', 'qwen3:0.6b']);
    });
  });

  test('Test connection with a wrong model name still lists what the server has', async () => {
    const unknown = 'The model server has no model "llama9" — choose one it lists (Test connection shows them)';
    await withSettings({
      get_provider: { value: { ...OWN, model: 'llama9' } },
      test_model_connection: { value: { models: ['llama3.2'], models_error: null, reply_error: unknown } },
    }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama9');
      await p.page.click('#provider-test');
      await until(p.page, () => document.getElementById('provider-status').textContent.startsWith('✗'));
      assert.equal(await p.text('#provider-status'), `✗ ${unknown}\nThe server lists 1 model: llama3.2.`);
    });
  });

  test("the own model's failures are not taken for Anthropic's", async () => {
    const failures = [
      'The model server refused the API key — check the key for your model in Settings',
      'No model server answers at http://localhost:11434 — is Ollama running?',
      'Your model did not answer within 120 s — raise the time limit in Settings or try a smaller model',
      'The model server answered HTTP 404 Not Found: gone',
    ];
    await withSettings({ get_provider: { value: OWN } }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama3.2');
      for (const text of failures) {
        await p.respond('enhance_text', { error: text });
        await p.page.fill('#test-input', 'draft');
        await p.page.click('#test-run');
        await until(p.page, (t) => document.getElementById('test-output').textContent === `Error: ${t}`, text);
      }
    });
  });

  test('the test box says it waits for your model', async () => {
    await withSettings({ get_provider: { value: OWN }, enhance_text: { hold: true } }, async (p) => {
      await until(p.page, () => document.getElementById('provider-model').value === 'llama3.2');
      await p.page.fill('#test-input', 'draft');
      await p.page.click('#test-run');
      await p.waitForHeld('enhance_text');
      assert.equal(await p.text('#test-output'), 'waiting for your model');
      await p.release('enhance_text', { value: 'done' });
      await until(p.page, () => document.getElementById('test-output').textContent === 'done');
    });
  });
});
