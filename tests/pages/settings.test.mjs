// Settings page behaviour in headless Chromium against a stubbed core.

import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv, openPage, until, eventually } from './harness.mjs';

const REJECTED = 'Anthropic rejected the key. Double-check at console.anthropic.com.';
const PROXY_DOWN = 'Backend proxy unavailable. Use BYOK — paste your Anthropic key in Settings.';
const AX_NEEDED = 'Accessibility permission required. Quick Start → Open Settings → enable Veltrik.';
const NO_ANSWER = 'Anthropic не ответил за 30с. Проверьте интернет.';
const CORE_FORMAT = "Doesn't look like an Anthropic API key — expected `sk-ant-…`.";
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { await env?.teardown(); });

async function openSettings(opts = {}) {
  const p = await openPage(env, '/index.html', opts);
  if (!opts.noWait) {
    await p.waitForCall('check_accessibility_granted');
    await p.waitForCall('get_hotkey');
  }
  return p;
}

async function withSettings(opts, fn) {
  const p = await openSettings(opts);
  try {
    await fn(p);
    await p.assertClean();
  } finally {
    await p.close();
  }
}

const settingsModule = (page, fnName, args) => page.evaluate(async ([name, list]) => {
  const mod = await import('/js/settings.js');
  return list.map((a) => mod[name](a));
}, [fnName, args]);

describe('start-up', () => {
  test('key status, badge and listeners settle before the other steps, which run in order', async () => {
    const p = await openSettings({ noWait: true, responses: { anthropic_key_preview: { hold: true } } });
    try {
      await p.waitForHeld('anthropic_key_preview');
      assert.deepEqual(await p.names(), ['anthropic_key_preview']);
      assert.equal(await p.text('#platform-badge'), 'linux · v0.1.0');
      await p.release('anthropic_key_preview', { value: null });
      await p.waitForCall('check_accessibility_granted');
      assert.deepEqual(await p.names(), [
        'anthropic_key_preview', 'debug_key_state',
        'platform_info', 'get_current_preset', 'list_user_presets', 'get_hotkey', 'check_accessibility_granted',
      ]);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });

  test('a failing first step is reported by its position and the rest still runs', async () => {
    await withSettings({
      rewrite: { path: '/index.html', from: '<span id="platform-badge" aria-live="polite"></span>', to: '' },
    }, async (p) => {
      const warning = await eventually(() => p.warnings.find((w) => w.startsWith('Init step ')));
      assert.match(warning ?? '', /^Init step 1 failed: .*#platform-badge missing/);
      assert.equal(p.warnings.filter((w) => w.startsWith('Init step ')).length, 1);
      assert.equal(await p.page.locator('#preset-desc').textContent(),
        'Универсальный enhance: roles + constraints + format.');
    });
  });

  test('platform badge is empty when the shell reports no platform', async () => {
    await withSettings({ platform: null }, async (p) => {
      assert.equal(await p.text('#platform-badge'), '');
    });
  });

  test('document title and fixed header caption', async () => {
    await withSettings({ responses: { get_hotkey: { value: 'Alt+KeyQ' } } }, async (p) => {
      assert.equal(await p.page.title(), 'Veltrik · Settings');
      // The caption in the header does not follow the configured hotkey.
      assert.equal(await p.text('.hdr .sub kbd'), 'Ctrl+Alt+P');
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Alt+Q');
    });
  });
});

describe('mapError', () => {
  const cases = [
    ['Anthropic rejected the key. Double-check it at console.anthropic.com.', REJECTED],
    ['Anthropic returned HTTP 401 Unauthorized: {"type":"error"}', REJECTED],
    ['401', REJECTED],
    ['{"type":"authentication_error","error":"invalid_api_key"}', REJECTED],
    // Whole numbers only: a digit run that merely contains 401/404 is no status.
    ['Prompt too long (8401 chars). Max 8000.', 'Prompt too long (8401 chars). Max 8000.'],
    ['Prompt too long (9404 chars). Max 8000.', 'Prompt too long (9404 chars). Max 8000.'],
    ['code 4010', 'code 4010'],
    [CORE_FORMAT, CORE_FORMAT],
    ['Rate-limited by Anthropic. Wait a moment and try again.', 'Rate-limited by Anthropic. Wait a moment and try again.'],
    ['HTTP 404 Not Found: The page could not be found', PROXY_DOWN],
    ['HTTP 502: DEPLOYMENT_NOT_FOUND', PROXY_DOWN],
    ['proxy said 404', PROXY_DOWN],
    ['accessibility_not_granted', AX_NEEDED],
    ['Accessibility permission missing', AX_NEEDED],
    ['main thread channel timeout: timed out waiting on channel', NO_ANSWER],
    ['request timed out', NO_ANSWER],
    // Case-sensitive substring tests.
    ['REJECTED THE KEY', 'REJECTED THE KEY'],
    ['Timeout', 'Timeout'],
    ['Anthropic did not respond in 30s. Check your internet.', 'Anthropic did not respond in 30s. Check your internet.'],
    ['Command set_preset not found', 'Command set_preset not found'],
    // The secret guard's refusal as it is, whatever its line number.
    ...['401', '404'].map((n) => {
      const refusal = `Not sent: line ${n} looks like a GitHub token. Remove it and try again.`;
      return [refusal, refusal];
    }),
  ];

  test('maps core error texts to what the user sees', async () => {
    await withSettings({}, async (p) => {
      const got = await settingsModule(p.page, 'mapError', cases.map(([input]) => input));
      assert.deepEqual(got.map((out, i) => [cases[i][0], out]), cases);
    });
  });
});

describe('labels', () => {
  test('savedKeyText names the store debug_key_state reports, never the Keychain', async () => {
    const cases = [
      ['keyring: HIT (len=108) | file: MISS @ /home/u/.config/app.veltrik.desktop.client/anthropic.key',
        'API key verified & saved to the Secret Service keyring'],
      ['keyring: MISS (No matching entry found in secure storage) | file: HIT (len=108) @ /home/u/x/anthropic.key',
        'API key verified & saved to anthropic.key in the settings folder'],
      ['keyring: OPEN_ERR (open keyring entry) | file: HIT (len=108) @ /x/anthropic.key',
        'API key verified & saved to anthropic.key in the settings folder'],
      ['', 'API key verified & saved'],
      [null, 'API key verified & saved'],
    ];
    await withSettings({}, async (p) => {
      const got = await settingsModule(p.page, 'savedKeyText', cases.map(([summary]) => summary));
      assert.deepEqual(got, cases.map(([, text]) => text));
    });
  });

  test('bindingToLabel', async () => {
    const cases = [
      ['CommandOrControl+Alt+KeyP', 'Ctrl+Alt+P'],
      ['CmdOrCtrl+Shift+Digit5', 'Ctrl+Shift+5'],
      ['Super+KeyE', 'Meta+E'],
      ['Command + Alt + KeyK', 'Meta+Alt+K'],
      ['Cmd+Meta+F5', 'Meta+Meta+F5'],
      ['Alt+Slash', 'Alt+Slash'],
      ['Control+ArrowUp', 'Control+ArrowUp'],
    ];
    await withSettings({}, async (p) => {
      const got = await settingsModule(p.page, 'bindingToLabel', cases.map(([b]) => b));
      assert.deepEqual(got, cases.map(([, label]) => label));
    });
  });

  test('codeToLabel', async () => {
    const cases = [
      ['KeyE', 'E'], ['Digit7', '7'], ['ArrowLeft', 'Left'], ['ArrowUp', 'Up'],
      ['Space', 'Space'], ['Enter', 'Enter'], ['Tab', 'Tab'], ['Escape', 'Esc'],
      ['Backquote', '`'], ['Minus', '-'], ['Equal', '='], ['BracketLeft', '['], ['BracketRight', ']'],
      ['Backslash', '\\'], ['Semicolon', ';'], ['Quote', "'"], ['Comma', ','], ['Period', '.'], ['Slash', '/'],
      ['F5', 'F5'], ['Home', 'Home'], ['Numpad1', 'Numpad1'],
    ];
    await withSettings({}, async (p) => {
      const got = await settingsModule(p.page, 'codeToLabel', cases.map(([c]) => c));
      assert.deepEqual(got, cases.map(([, label]) => label));
    });
  });
});

describe('API key', () => {
  const PREVIEW = 'sk-ant-…Xy12';

  test('a stored key shows its masked preview; focus clears it, leaving empty brings it back', async () => {
    await withSettings({ responses: { anthropic_key_preview: { value: PREVIEW }, debug_key_state: { value: 'keyring=ok file=absent' } } }, async (p) => {
      const key = p.page.locator('#anthropic-key');
      assert.equal(await p.text('#anthropic-status'),
        'Key saved. Calls go directly to Anthropic.\nDebug: keyring=ok file=absent');
      assert.equal(await key.getAttribute('type'), 'text');
      assert.equal(await key.inputValue(), PREVIEW);
      assert.equal(await key.getAttribute('data-mask-shown'), 'true');

      await key.click();
      assert.equal(await key.getAttribute('type'), 'password');
      assert.equal(await key.inputValue(), '');
      assert.equal(await key.getAttribute('data-mask-shown'), null);
      assert.equal(await key.getAttribute('data-user-typing'), 'true');

      const before = (await p.callsOf('anthropic_key_preview')).length;
      await p.page.locator('#key-title').click();
      await p.waitForCall('anthropic_key_preview', before + 1);
      await until(p.page, () => document.getElementById('anthropic-key').value !== '');
      assert.equal(await key.inputValue(), PREVIEW);
      assert.equal(await key.getAttribute('type'), 'text');
      assert.equal(await key.getAttribute('data-user-typing'), null);

      // Leaving with something typed keeps what was typed.
      await key.fill('sk-ant-typed');
      await p.page.locator('#key-title').click();
      assert.equal(await key.inputValue(), 'sk-ant-typed');
      assert.equal((await p.callsOf('anthropic_key_preview')).length, before + 1);
    });
  });

  test('no stored key: password field and the hosted-service line', async () => {
    await withSettings({ responses: { debug_key_state: { error: 'boom' } } }, async (p) => {
      assert.equal(await p.text('#anthropic-status'),
        'No key stored — enhancements go through the hosted Veltrik service.\nDebug: ');
      assert.equal(await p.page.locator('#anthropic-key').getAttribute('type'), 'password');
      assert.equal(await p.page.locator('#anthropic-key').getAttribute('placeholder'), 'sk-ant-…');
      assert.equal(await p.page.locator('#anthropic-key').getAttribute('autocomplete'), 'off');
    });
  });

  test('a failing preview puts the error into the status', async () => {
    await withSettings({ responses: { anthropic_key_preview: { error: 'keyring locked' } } }, async (p) => {
      assert.equal(await p.text('#anthropic-status'), 'keyring locked');
      await eventually(() => p.warnings.some((w) => w.startsWith('[key] refreshAnthropic error:')));
    });
  });

  test('the page refuses malformed keys without calling the core', async () => {
    const refused = [
      ['', 'Paste your Anthropic API key first.', 'Enter an API key first'],
      [`sk-ant-${'a'.repeat(19)}`, "Doesn't look like an Anthropic key (sk-ant-…).", 'Key format invalid — expected `sk-ant-…`'],
      [`sk-ant-${'a'.repeat(19)}.`, "Doesn't look like an Anthropic key (sk-ant-…).", 'Key format invalid — expected `sk-ant-…`'],
      [`sk-ant-abc…${'a'.repeat(24)}`, "Doesn't look like an Anthropic key (sk-ant-…).", 'Key format invalid — expected `sk-ant-…`'],
      [`SK-ANT-${'a'.repeat(30)}`, "Doesn't look like an Anthropic key (sk-ant-…).", 'Key format invalid — expected `sk-ant-…`'],
      [`sk-ant-${'a'.repeat(10)} ${'b'.repeat(12)}`, "Doesn't look like an Anthropic key (sk-ant-…).", 'Key format invalid — expected `sk-ant-…`'],
    ];
    await withSettings({ clock: true }, async (p) => {
      for (const [value, status, toast] of refused) {
        await p.page.evaluate((v) => { document.getElementById('anthropic-key').value = v; }, value);
        const callsBefore = (await p.calls()).length;
        await p.page.locator('#anthropic-save').click();
        assert.equal(await p.text('#anthropic-status'), status, value);
        const toasts = await p.toasts();
        assert.deepEqual(toasts.at(-1).text, toast);
        assert.equal(toasts.at(-1).kind, 'toast--error');
        assert.equal((await p.calls()).length, callsBefore, `no command for ${JSON.stringify(value)}`);
      }
      // Toast durations: 3000 ms for the empty field, 5000 ms for the format.
      await p.page.clock.runFor(3000);
      assert.equal((await p.toasts()).filter((t) => t.text === 'Enter an API key first').length, 0);
      assert.ok((await p.toasts()).length > 0);
      await p.page.clock.runFor(2000);
      assert.deepEqual(await p.toasts(), []);
    });
  });

  test('the masked preview in the field is refused like any malformed key', async () => {
    await withSettings({ responses: { anthropic_key_preview: { value: PREVIEW } } }, async (p) => {
      await p.page.locator('#anthropic-save').click();
      assert.equal(await p.text('#anthropic-status'), "Doesn't look like an Anthropic key (sk-ant-…).");
      assert.equal((await p.callsOf('set_anthropic_key')).length, 0);
    });
  });

  test('saving: trimmed key, button states, preview afterwards, caption back after 2 s', async () => {
    const key = `sk-ant-${'A1_-'.repeat(5)}`; // exactly 20 after the prefix
    await withSettings({ clock: true, responses: { set_anthropic_key: { hold: true } } }, async (p) => {
      const save = p.page.locator('#anthropic-save');
      await p.page.locator('#anthropic-key').fill(`  ${key}  `);
      await p.page.locator('#anthropic-key').press('Enter');
      await p.waitForHeld('set_anthropic_key');
      assert.deepEqual((await p.callsOf('set_anthropic_key'))[0].args, { key });
      assert.equal(await save.textContent(), 'Verifying…');
      assert.ok(await save.isDisabled());
      assert.equal(await p.text('#anthropic-status'), 'Pinging Anthropic to verify the key…');

      await p.respond('anthropic_key_preview', { value: PREVIEW });
      await p.release('set_anthropic_key', { value: null });
      await until(p.page, () => document.getElementById('anthropic-save').textContent === 'Saved ✓');
      assert.ok(await save.isDisabled());
      assert.equal(await p.page.locator('#anthropic-key').inputValue(), PREVIEW);
      assert.match(await p.text('#anthropic-status'), /^Key saved\. Calls go directly to Anthropic\.\nDebug: /);
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]),
        [['API key verified & saved', 'toast--success']]); // the stub's state names no store

      await p.page.clock.runFor(1999);
      assert.equal(await save.textContent(), 'Saved ✓');
      await p.page.clock.runFor(1);
      assert.equal(await save.textContent(), 'Save');
      assert.ok(await save.isEnabled());
      await p.page.clock.runFor(1499);
      assert.equal((await p.toasts()).length, 1);
      await p.page.clock.runFor(1);
      assert.equal((await p.toasts()).length, 0);
    });
  });

  test('a refused key shows the mapped error and gives the button back at once', async () => {
    const cases = [
      ['Anthropic rejected the key. Double-check it at console.anthropic.com.', REJECTED],
      [CORE_FORMAT, CORE_FORMAT],
      ['Rate-limited by Anthropic. Wait a moment and try again.', 'Rate-limited by Anthropic. Wait a moment and try again.'],
      ["Can't reach Anthropic. Check your internet.", "Can't reach Anthropic. Check your internet."],
    ];
    await withSettings({}, async (p) => {
      const save = p.page.locator('#anthropic-save');
      for (const [error, shown] of cases) {
        await p.respond('set_anthropic_key', { error });
        await p.page.locator('#anthropic-key').fill(`sk-ant-${'k'.repeat(21)}`);
        await save.click();
        await until(p.page, () => !document.getElementById('anthropic-save').disabled);
        assert.equal(await p.text('#anthropic-status'), shown);
        assert.equal(await save.textContent(), 'Save');
        const last = (await p.toasts()).at(-1);
        assert.deepEqual([last.text, last.kind], [shown, 'toast--error']);
      }
      // The field keeps what was typed after a failure.
      assert.equal(await p.page.locator('#anthropic-key').inputValue(), `sk-ant-${'k'.repeat(21)}`);
    });
  });

  test('the start-up key status answering after a save does not overwrite what the save showed', async () => {
    const p = await openSettings({ noWait: true, responses: { anthropic_key_preview: { hold: true } } });
    try {
      await p.waitForHeld('anthropic_key_preview');
      await p.respond('set_anthropic_key', { error: 'Anthropic rejected the key. Double-check it at console.anthropic.com.' });
      await p.page.locator('#anthropic-key').fill(`sk-ant-${'k'.repeat(21)}`);
      await p.page.locator('#anthropic-save').click();
      await until(p.page, () => !document.getElementById('anthropic-save').disabled);
      assert.equal(await p.text('#anthropic-status'), REJECTED);
      await p.release('anthropic_key_preview', { value: null });
      await p.waitForCall('check_accessibility_granted'); // start-up went on past the key status
      assert.equal(await p.text('#anthropic-status'), REJECTED);
      assert.equal(await p.page.locator('#anthropic-key').inputValue(), `sk-ant-${'k'.repeat(21)}`);
      await p.assertClean();
    } finally {
      await p.close();
    }
  });
});

describe('Test Enhance', () => {
  test('empty input: toast only', async () => {
    await withSettings({}, async (p) => {
      await p.page.locator('#test-input').fill('   \n ');
      await p.page.locator('#test-run').click();
      assert.deepEqual((await p.toasts()).map((t) => t.text), ['Type or paste some text first.']);
      assert.equal((await p.callsOf('enhance_text')).length, 0);
      assert.ok(await p.page.locator('#test-output').isHidden());
    });
  });

  test('running, result, copy', async () => {
    await withSettings({ responses: { enhance_text: { hold: true } } }, async (p) => {
      const run = p.page.locator('#test-run');
      await p.page.locator('#preset').selectOption('code');
      await p.page.locator('#test-input').fill('  parse nested json  ');
      await run.click();
      await p.waitForHeld('enhance_text');
      assert.deepEqual((await p.callsOf('enhance_text'))[0].args, { text: '  parse nested json  ', preset: 'code' });
      assert.ok(await run.isDisabled());
      assert.equal(await run.textContent(), 'Enhancing…');
      assert.equal(await p.text('#test-output'), 'Calling Claude…');
      assert.ok(await p.page.locator('#test-output').isVisible());
      assert.ok(await p.page.locator('#test-copy').isHidden());

      const result = 'You are a senior engineer.\n<b>not markup</b>\n\n1. Parse';
      await p.release('enhance_text', { value: result });
      await until(p.page, () => !document.getElementById('test-run').disabled);
      assert.equal(await run.textContent(), 'Enhance test text');
      assert.equal(await p.text('#test-output'), result);
      assert.equal(await p.page.locator('#test-output b').count(), 0);
      assert.ok(await p.page.locator('#test-copy').isVisible());
      assert.deepEqual((await p.toasts()).map((t) => t.text), ['✓ Enhanced successfully']);

      await p.page.locator('#test-copy').click();
      await until(p.page, () => window.__stub.clipboard.length === 1);
      assert.deepEqual(await p.page.evaluate(() => window.__stub.clipboard), [result]);
      assert.equal((await p.toasts()).at(-1).text, 'Copied to clipboard');

      await p.page.evaluate(() => { window.__stub.clipboardFails = true; });
      await p.page.locator('#test-copy').click();
      await until(p.page, () => [...document.querySelectorAll('.toast')].at(-1).textContent !== 'Copied to clipboard');
      assert.deepEqual((await p.toasts()).at(-1), {
        text: "Couldn't access clipboard", kind: 'toast--error', role: 'status', live: 'polite',
      });
    });
  });

  test('the draft goes out as typed, so a refusal counts its leading blank lines', async () => {
    const refusal = 'Not sent: line 3 looks like a GitHub token. Remove it and try again.';
    await withSettings({ responses: { enhance_text: { error: refusal } } }, async (p) => {
      await p.page.locator('#test-input').fill('\n\n token here\n');
      await p.page.locator('#test-run').click();
      await until(p.page, () => document.getElementById('test-output').textContent.startsWith('Error: '));
      assert.deepEqual((await p.callsOf('enhance_text'))[0].args.text, '\n\n token here\n');
      assert.equal(await p.text('#test-output'), `Error: ${refusal}`);
    });
  });

  test('failure shows the mapped error in the output and a toast', async () => {
    await withSettings({ responses: { enhance_text: { error: 'HTTP 404: {"code":"DEPLOYMENT_NOT_FOUND"}' } } }, async (p) => {
      await p.page.locator('#test-input').fill('draft');
      await p.page.locator('#test-run').click();
      await until(p.page, () => document.getElementById('test-output').textContent.startsWith('Error: '));
      assert.equal(await p.text('#test-output'), `Error: ${PROXY_DOWN}`);
      assert.ok(await p.page.locator('#test-copy').isHidden());
      assert.ok(await p.page.locator('#test-run').isEnabled());
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [[PROXY_DOWN, 'toast--error']]);
    });
  });
});

describe('preset', () => {
  test('description follows the choice; set_preset failure is silent; the test run uses it', async () => {
    await withSettings({}, async (p) => {
      assert.equal(await p.page.locator('#preset').inputValue(), 'default');
      assert.equal(await p.text('#preset-desc'), 'Универсальный enhance: roles + constraints + format.');
      const cases = [
        ['code', 'Для кода: добавляет язык, фреймворк, ожидаемый output.'],
        ['analysis', 'Для аналитики: даёт steps, опровержения, источники.'],
        ['writing', 'Для текстов: тон, аудитория, длина, формат.'],
      ];
      for (const [value, desc] of cases) {
        await p.page.locator('#preset').selectOption(value);
        assert.equal(await p.text('#preset-desc'), desc);
      }
      await p.waitForCall('set_preset', 3);
      assert.deepEqual((await p.callsOf('set_preset')).map((c) => c.args), cases.map(([name]) => ({ name })));
      await p.page.locator('#test-input').fill('x');
      await p.page.locator('#test-run').click();
      await p.waitForCall('enhance_text');
      assert.equal((await p.callsOf('enhance_text'))[0].args.preset, 'writing');
    });
  });

  test('a preset reported by the core is selected when it is one of the options', async () => {
    for (const [reported, selected] of [['analysis', 'analysis'], ['concise', 'default']]) {
      await withSettings({ responses: { get_current_preset: { value: reported } } }, async (p) => {
        await until(p.page, (v) => document.getElementById('preset').value === v, selected);
        assert.equal(await p.page.locator('#preset').inputValue(), selected);
      });
    }
  });
});

describe('own presets', () => {
  const optionsOf = (p) => p.page.evaluate(() => [...document.getElementById('preset').options]
    .map((o) => [o.value, o.disabled]));
  const builtIn = [['default', false], ['code', false], ['analysis', false], ['writing', false]];

  test('listed after the built-in ones; usable ones run, unusable ones are disabled with the note', async () => {
    const cases = [
      [true, false],
      [false, true],
    ];
    for (const [usable, noteShown] of cases) {
      const listed = { value: { presets: ['bug-report', 'Письмо'], usable } };
      await withSettings({ responses: { list_user_presets: listed } }, async (p) => {
        await until(p.page, () => document.getElementById('preset').options.length === 6);
        assert.deepEqual(await optionsOf(p), [...builtIn, ['bug-report', !usable], ['Письмо', !usable]]);
        assert.equal(await p.page.locator('#preset-own-note').isVisible(), noteShown);
        if (!usable) return;
        await p.page.locator('#preset').selectOption('bug-report');
        assert.equal(await p.text('#preset-desc'), 'Your own preset: presets/bug-report.md');
        await p.page.locator('#test-input').fill('x');
        await p.page.locator('#test-run').click();
        await p.waitForCall('enhance_text');
        assert.equal((await p.callsOf('enhance_text'))[0].args.preset, 'bug-report');
      });
    }
  });

  test('asked again when the list gets the focus: a file added meanwhile appears, a removed one goes', async () => {
    const first = { value: { presets: ['old'], usable: true } };
    await withSettings({ responses: { list_user_presets: first } }, async (p) => {
      await until(p.page, () => document.getElementById('preset').options.length === 5);
      await p.respond('list_user_presets', { value: { presets: ['new'], usable: true } });
      await p.page.locator('#preset').focus();
      await until(p.page, () => document.getElementById('preset').options[4]?.value === 'new');
      assert.deepEqual(await optionsOf(p), [...builtIn, ['new', false]]);
    });
  });

  test('a core without the command keeps the built-in list', async () => {
    await withSettings({}, async (p) => {
      await p.waitForCall('list_user_presets');
      assert.deepEqual(await optionsOf(p), builtIn);
      assert.equal(await p.page.locator('#preset-own-note').isVisible(), false);
    });
  });
});

describe('Wayland notice and accessibility', () => {
  test('shown on Linux when the platform report fails or names Wayland without a way to type keys; never elsewhere', async () => {
    const cases = [
      [{}, true],
      [{ responses: { platform_info: { value: 'GNOME on Wayland' } } }, true],
      [{ responses: { platform_info: { value: 'linux x11' } } }, false],
      [{ userAgent: WINDOWS_UA, platform: 'windows' }, false],
      // A Wayland session that can type keys needs no warning; one that cannot does.
      [{ responses: { platform_info: { value: 'linux wayland wlroots keys=virtual-keyboard clipboard=data-control' } } },
        false],
      [{ responses: { platform_info: { value: 'linux wayland keys=none clipboard=xwayland focus=none' } } }, true],
    ];
    for (const [opts, visible] of cases) {
      await withSettings(opts, async (p) => {
        await until(p.page, () => window.__stub.names().includes('get_hotkey'));
        assert.equal(await p.page.locator('#wayland-banner').isVisible(), visible, JSON.stringify(opts));
        if (opts.userAgent) assert.equal((await p.callsOf('platform_info')).length, 0);
      });
    }
  });

  test('under Wayland the hotkey section shows the compositor line for the binding, with a copy button', async () => {
    const info = 'linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel';
    await withSettings({ responses: { platform_info: { value: info }, get_hotkey: { value: 'CommandOrControl+Shift+KeyE' } } },
      async (p) => {
        await until(p.page, () => !document.getElementById('hotkey-compositor').hidden);
        assert.equal(await p.text('#hotkey-compositor-line'), 'bindsym Ctrl+Shift+e exec veltrik --enhance');
        assert.equal(await p.page.locator('#hotkey-compositor-copy').isVisible(), true);
      });
    await withSettings({ responses: { platform_info: { value: 'linux x11' } } }, async (p) => {
      await until(p.page, () => window.__stub.names().includes('get_hotkey'));
      assert.equal(await p.page.locator('#hotkey-compositor').isVisible(), false);
    });
  });

  test('compositor lines and key paths', async () => {
    const p = await openSettings({});
    try {
      assert.deepEqual(await settingsModule(p.page, 'swayBindingLine', [
        'CommandOrControl+Alt+KeyP', 'Super+Shift+Digit5', 'Alt+F9', 'CommandOrControl+Alt+Space', 'Alt+ArrowUp',
      ]), [
        'bindsym Ctrl+Alt+p exec veltrik --enhance', 'bindsym Mod4+Shift+5 exec veltrik --enhance',
        'bindsym Alt+F9 exec veltrik --enhance', 'bindsym Ctrl+Alt+space exec veltrik --enhance',
        'bindsym Alt+Up exec veltrik --enhance',
      ]);
      assert.deepEqual(await settingsModule(p.page, 'hasKeyPath', [
        'linux wayland wlroots keys=virtual-keyboard clipboard=data-control', 'linux wayland keys=none',
        'linux wayland', 'linux x11',
      ]), [true, false, false, false]);
    } finally {
      await p.close();
    }
  });

  test('trigger paths from the platform report', async () => {
    const p = await openSettings({});
    try {
      assert.deepEqual(await settingsModule(p.page, 'triggerPath', [
        'linux wayland wlroots keys=virtual-keyboard clipboard=data-control focus=toplevel',
        'linux wayland portal keys=remote-desktop clipboard=xwayland focus=none trigger=global-shortcuts',
        'linux wayland keys=none clipboard=xwayland focus=none trigger=desktop-binding',
      ]), ['compositor', 'global-shortcuts', 'desktop-binding']);
    } finally {
      await p.close();
    }
  });

  test('without a portal the notice names what is missing and the hotkey section where to bind', async () => {
    const notice = 'Missing here: a virtual keyboard in the compositor, and the desktop portal (xdg-desktop-portal is '
      + 'not running), so Veltrik cannot type the copy and paste keys. Install xdg-desktop-portal-gnome and log in again.';
    const binding = 'Bind `veltrik --enhance` in Settings → Keyboard → Custom Shortcuts.';
    const tray = 'GNOME shows Veltrik\'s tray icon only with the AppIndicator extension (gnome-shell-extension-appindicator).';
    const responses = {
      platform_info: { value: 'linux wayland keys=none clipboard=xwayland focus=none trigger=desktop-binding' },
      platform_advice: { value: { notice, binding, tray, shortcuts: 'Settings → Keyboard → Custom Shortcuts' } },
    };
    await withSettings({ responses }, async (p) => {
      await until(p.page, () => !document.getElementById('hotkey-desktop').hidden);
      assert.equal(await p.page.locator('#wayland-banner').isVisible(), true);
      assert.match((await p.text('#wayland-banner')).trim(), /^Wayland detected — global hotkeys may not work\./);
      assert.equal(await p.text('#wayland-banner-detail'), notice);
      assert.equal(await p.text('#hotkey-desktop'), binding);
      assert.equal(await p.text('#tray-hint'), tray);
      assert.equal(await p.page.locator('#hotkey-compositor').isVisible(), false);
    });
  });

  test('with the GlobalShortcuts portal the hotkey section shows the trigger the desktop assigned', async () => {
    const responses = {
      platform_info: { value: 'linux wayland portal keys=remote-desktop clipboard=xwayland focus=none trigger=global-shortcuts' },
      platform_advice: { value: { notice: '', binding: '', tray: '', shortcuts: 'System Settings → Shortcuts' } },
      get_hotkey_trigger: { value: 'Ctrl+Alt+P' },
    };
    await withSettings({ responses }, async (p) => {
      await until(p.page, () => !document.getElementById('hotkey-desktop').hidden);
      assert.equal(await p.text('#hotkey-desktop'),
        'The desktop starts a run on Ctrl+Alt+P. To change it there, use System Settings → Shortcuts.');
      assert.equal(await p.page.locator('#wayland-banner').isVisible(), false);
      await p.dispatch('hotkey:trigger', '');
      await until(p.page, () => document.getElementById('hotkey-desktop').textContent.includes('not assigned'));
      assert.equal(await p.text('#hotkey-desktop'),
        'The desktop has not assigned a shortcut yet. Set it in System Settings → Shortcuts.');
    });
  });

  test('accessibility mark for granted, refused and unknown', async () => {
    const cases = [
      [{ value: true }, '✓', 'ax-status ax-status--ok', 'Accessibility permission granted', []],
      [{ value: false }, '✗', 'ax-status ax-status--err', 'Accessibility permission NOT granted — hotkey will not work',
        ['Accessibility permission not granted — hotkey will not work until you enable it.']],
      [{ error: 'boom' }, '—', 'ax-status', null, []],
    ];
    for (const [outcome, mark, cls, title, toasts] of cases) {
      await withSettings({ clock: true, responses: { check_accessibility_granted: outcome } }, async (p) => {
        await until(p.page, () => document.getElementById('ax-status').textContent !== '⏳');
        const ax = p.page.locator('#ax-status');
        assert.equal(await ax.textContent(), mark);
        assert.equal(await ax.getAttribute('class'), cls);
        assert.equal(await ax.getAttribute('title'), title);
        assert.deepEqual((await p.toasts()).map((t) => t.text), toasts);
        if (toasts.length) {
          await p.page.clock.runFor(7999);
          assert.equal((await p.toasts()).length, 1);
          await p.page.clock.runFor(1);
          assert.equal((await p.toasts()).length, 0);
        }
      });
    }
  });

  test('opening the accessibility settings', async () => {
    await withSettings({}, async (p) => {
      await p.page.locator('#open-accessibility').click();
      await p.waitForCall('open_accessibility_settings');
      await until(p.page, () => document.querySelector('.toast'));
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [[
        'Find "Veltrik" in the list and enable it. Then Quit and reopen the app.', 'toast--info']]);
      await p.respond('open_accessibility_settings', { error: 'accessibility_not_granted' });
      await p.page.locator('#open-accessibility').click();
      await until(p.page, () => document.querySelectorAll('.toast').length === 2);
      assert.equal((await p.toasts()).at(-1).text, `Couldn't open settings: ${AX_NEEDED}`);
    });
  });
});

describe('hotkey recorder', () => {
  // Records key presses that got past the recorder (not taken by it).
  const watchKeys = (page) => page.evaluate(() => {
    window.__passed = [];
    document.addEventListener('keydown', (e) => window.__passed.push(`${e.code}:${e.defaultPrevented}`));
  });

  async function startRecording(p) {
    await p.page.locator('#hotkey-input').click();
    await until(p.page, () => document.getElementById('hotkey-input').classList.contains('recording'));
  }

  test('starting: hotkey released first, then the recording state', async () => {
    await withSettings({ clock: true, responses: { unregister_hotkey_for_recording: { hold: true } } }, async (p) => {
      const input = p.page.locator('#hotkey-input');
      await input.click();
      await p.waitForHeld('unregister_hotkey_for_recording');
      assert.equal(await input.inputValue(), 'Ctrl+Alt+P');
      await p.release('unregister_hotkey_for_recording', { error: 'whatever' });
      await until(p.page, () => document.getElementById('hotkey-input').classList.contains('recording'));
      assert.equal(await input.inputValue(), 'Press shortcut…');
      assert.equal(await p.text('#hotkey-status'), 'Press any key combination (e.g. Ctrl+Alt+P, Cmd+Shift+E)…');
      await eventually(() => p.warnings.some((w) => w.startsWith('[hotkey] unregister failed:')));
      // A click while recording does nothing.
      await input.click();
      assert.equal((await p.callsOf('unregister_hotkey_for_recording')).length, 1);
    });
  });

  test('keys in the first 250 ms pass untouched; later ones are taken', async () => {
    await withSettings({ clock: true }, async (p) => {
      await watchKeys(p.page);
      await startRecording(p);
      await p.page.keyboard.press('Control+Shift+KeyC');
      await p.page.clock.runFor(249);
      await p.page.keyboard.press('Alt+KeyX');
      assert.deepEqual(await p.page.evaluate(() => window.__passed), [
        'ControlLeft:false', 'ShiftLeft:false', 'KeyC:false', 'AltLeft:false', 'KeyX:false',
      ]);
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Press shortcut…');
      assert.equal((await p.callsOf('set_hotkey')).length, 0);

      await p.page.clock.runFor(1);
      await p.page.keyboard.press('Alt+KeyX');
      assert.equal((await p.page.evaluate(() => window.__passed)).length, 5, 'the later press was taken');
      await p.waitForCall('set_hotkey');
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Alt+X');
    });
  });

  test('refused presses keep recording with the right message', async () => {
    const conflict = ' conflicts with a system shortcut. Add another modifier (e.g. +Shift) or pick a different key.';
    const cases = [
      ['Control', 'Press any key combination (e.g. Ctrl+Alt+P, Cmd+Shift+E)…'], // modifier alone: ignored
      ['Shift', 'Press any key combination (e.g. Ctrl+Alt+P, Cmd+Shift+E)…'],
      ['KeyA', 'Need at least one modifier (Ctrl/Alt/Shift/Cmd). Try again.'],
      ['F5', 'Need at least one modifier (Ctrl/Alt/Shift/Cmd). Try again.'],
      ['Control+KeyC', `Ctrl+C${conflict}`],
      ['Meta+KeyV', `Cmd+V${conflict}`],
      ['Control+KeyZ', `Ctrl+Z${conflict}`],
    ];
    for (const [keys, status] of cases) {
      await withSettings({ clock: true }, async (p) => {
        await watchKeys(p.page);
        await startRecording(p);
        await p.page.clock.runFor(250);
        await p.page.keyboard.press(keys);
        assert.equal(await p.text('#hotkey-status'), status, keys);
        assert.ok(await p.page.locator('#hotkey-input').evaluate((el) => el.classList.contains('recording')));
        assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Press shortcut…');
        assert.deepEqual(await p.page.evaluate(() => window.__passed), [], 'taken, not passed on');
        assert.equal((await p.callsOf('set_hotkey')).length, 0);
      });
    }
  });

  test('accepted presses: label, binding, storage, status and toast', async () => {
    const cases = [
      ['Control+Shift+KeyC', 'Ctrl+Shift+C', 'CommandOrControl+Shift+KeyC'],
      ['Alt+Slash', 'Alt+/', 'Alt+Slash'],
      ['Control+Alt+ArrowUp', 'Ctrl+Alt+Up', 'CommandOrControl+Alt+ArrowUp'],
      ['Shift+KeyA', 'Shift+A', 'Shift+KeyA'],
      ['Control+Digit5', 'Ctrl+5', 'CommandOrControl+Digit5'],
      ['Meta+F5', 'Meta+F5', 'Super+F5'],
      ['Control+Alt+Shift+Meta+Space', 'Ctrl+Alt+Shift+Meta+Space', 'CommandOrControl+Alt+Shift+Super+Space'],
    ];
    for (const [keys, label, binding] of cases) {
      await withSettings({ clock: true }, async (p) => {
        await startRecording(p);
        await p.page.clock.runFor(300);
        await p.page.keyboard.press(keys);
        await p.waitForCall('set_hotkey');
        assert.deepEqual((await p.callsOf('set_hotkey'))[0].args, { binding }, keys);
        const input = p.page.locator('#hotkey-input');
        assert.equal(await input.inputValue(), label);
        assert.equal(await input.evaluate((el) => el.classList.contains('recording')), false);
        assert.deepEqual(await p.page.evaluate(() => [localStorage.getItem('vl.hotkey'), localStorage.getItem('vl.hotkey.binding')]),
          [label, binding]);
        await until(p.page, () => document.getElementById('hotkey-status').textContent !== '');
        assert.equal(await p.text('#hotkey-status'), `Active: ${label}`);
        assert.ok(await p.page.locator('#hotkey-warning').isHidden());
        assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [[`Hotkey set to ${label}`, 'toast--success']]);
        await p.page.clock.runFor(2500);
        assert.deepEqual(await p.toasts(), []);
      });
    }
  });

  test('a binding the core cannot register: warning, mapped status, error toast', async () => {
    const error = 'Failed to register CommandOrControl+Shift+KeyC: grab refused';
    await withSettings({ responses: { set_hotkey: { error } } }, async (p) => {
      await startRecording(p);
      await p.page.evaluate(() => new Promise((r) => setTimeout(r, 260)));
      await p.page.keyboard.press('Control+Shift+KeyC');
      await until(p.page, () => !document.getElementById('hotkey-warning').hidden);
      assert.equal(await p.text('#hotkey-warning'), 'Restart the app to apply the new hotkey.');
      assert.equal(await p.text('#hotkey-status'), error);
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [[`Failed to register: ${error}`, 'toast--error']]);
      // Stored before the core answered, and kept.
      assert.equal(await p.page.evaluate(() => localStorage.getItem('vl.hotkey')), 'Ctrl+Shift+C');
    });
  });

  test('leaving the field while recording restores the stored label and re-registers', async () => {
    for (const [storage, label] of [[{ 'vl.hotkey': 'Alt+Q' }, 'Alt+Q'], [undefined, 'Ctrl+Alt+P']]) {
      await withSettings({ storage }, async (p) => {
        await startRecording(p);
        await p.page.locator('#preset-title').click();
        await p.waitForCall('restore_hotkey_after_recording');
        const input = p.page.locator('#hotkey-input');
        assert.equal(await input.inputValue(), label);
        assert.equal(await input.evaluate((el) => el.classList.contains('recording')), false);
        assert.equal(await p.text('#hotkey-status'), '');
        // Idle again: keys are not taken any more.
        await p.page.keyboard.press('Control+Shift+KeyC');
        assert.equal((await p.callsOf('set_hotkey')).length, 0);
      });
    }
  });

  test('loading: core binding wins; stored label when the core fails', async () => {
    await withSettings({ responses: { get_hotkey: { value: 'Alt+Slash' } } }, async (p) => {
      await until(p.page, () => document.getElementById('hotkey-input').value !== 'Ctrl+Alt+P');
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Alt+Slash');
      assert.equal(await p.page.evaluate(() => localStorage.getItem('vl.hotkey.binding')), 'Alt+Slash');
    });
    await withSettings({ responses: { get_hotkey: { error: 'x' } }, storage: { 'vl.hotkey': 'Ctrl+Shift+K' } }, async (p) => {
      await until(p.page, () => document.getElementById('hotkey-input').value === 'Ctrl+Shift+K');
    });
    await withSettings({ responses: { get_hotkey: { error: 'x' } } }, async (p) => {
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Ctrl+Alt+P');
    });
  });

  test('reset: default stored and registered; a failure shows only the status', async () => {
    await withSettings({ storage: { 'vl.hotkey': 'Alt+Q', 'vl.hotkey.binding': 'Alt+KeyQ' },
      responses: { get_hotkey: { value: 'Alt+KeyQ' } } }, async (p) => {
      await p.page.locator('#hotkey-clear').click();
      await p.waitForCall('set_hotkey');
      assert.deepEqual((await p.callsOf('set_hotkey'))[0].args, { binding: 'CommandOrControl+Alt+KeyP' });
      await until(p.page, () => document.getElementById('hotkey-status').textContent !== '');
      assert.equal(await p.text('#hotkey-status'), 'Active: Ctrl+Alt+P');
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Ctrl+Alt+P');
      assert.deepEqual(await p.page.evaluate(() => [localStorage.getItem('vl.hotkey'), localStorage.getItem('vl.hotkey.binding')]),
        ['Ctrl+Alt+P', 'CommandOrControl+Alt+KeyP']);
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [['Hotkey reset to default', 'toast--info']]);
    });

    const error = 'Failed to register CommandOrControl+Alt+KeyP: accessibility_not_granted';
    await withSettings({ responses: { set_hotkey: { error } } }, async (p) => {
      await p.page.evaluate(() => { document.getElementById('hotkey-warning').hidden = false; });
      await p.page.locator('#hotkey-clear').click();
      await until(p.page, () => document.getElementById('hotkey-status').textContent !== '');
      assert.equal(await p.text('#hotkey-status'), AX_NEEDED);
      assert.equal(await p.page.locator('#hotkey-input').inputValue(), 'Ctrl+Alt+P');
      assert.ok(await p.page.locator('#hotkey-warning').isHidden());
      assert.deepEqual(await p.toasts(), []);
    });
  });
});

describe('toasts', () => {
  test('hotkey runs: started/done/copied/failed, each end replaces only the newest', async () => {
    await withSettings({ clock: true }, async (p) => {
      const texts = async () => (await p.toasts()).map((t) => t.text);
      await p.dispatch('enhance:started', null);
      await p.page.clock.runFor(1000);
      await p.dispatch('enhance:started', null);
      assert.deepEqual(await texts(), ['Enhancing…', 'Enhancing…']);
      await p.page.clock.runFor(1000);
      await p.dispatch('enhance:done', null);
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]),
        [['Enhancing…', 'toast--info'], ['Enhanced & pasted', 'toast--success']]);
      await p.page.clock.runFor(1000); // the older "Enhancing…" reaches its 3000 ms
      assert.deepEqual(await texts(), ['Enhanced & pasted']);
      await p.page.clock.runFor(1999);
      assert.deepEqual(await texts(), ['Enhanced & pasted']);
      await p.page.clock.runFor(1);
      assert.deepEqual(await texts(), []);

      // Not pasted: the toast must not say it was.
      await p.dispatch('enhance:started', null);
      await p.dispatch('enhance:copied', 'sudo make install');
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]),
        [['Enhanced, not pasted: the prompt is on the clipboard', 'toast--info']]);
      await p.page.clock.runFor(5000);
      assert.deepEqual(await texts(), []);

      await p.dispatch('enhance:started', null);
      await p.dispatch('enhance:failed', 'Anthropic returned HTTP 401 Unauthorized: {}');
      assert.deepEqual((await p.toasts()).map((t) => [t.text, t.kind]), [[REJECTED, 'toast--error']]);
      await p.page.clock.runFor(4999);
      assert.equal((await texts()).length, 1);
      await p.page.clock.runFor(1);
      assert.deepEqual(await texts(), []);
    });
  });

  test('showToast: registry, replacement and the older-toast timeout quirk', async () => {
    await withSettings({ clock: true }, async (p) => {
      const show = (text, kind, options) => p.page.evaluate(async ([t, k, o]) => {
        const { showToast } = await import('/js/toast.js');
        showToast(t, k, o);
      }, [text, kind, options]);
      const texts = async () => (await p.toasts()).map((t) => t.text);

      // replaceId naming nothing: simply shown. Markup stays text.
      await show('<b>plain</b>', 'info', { replaceId: 'nobody' });
      assert.deepEqual(await p.toasts(), [{ text: '<b>plain</b>', kind: 'toast--info', role: 'status', live: 'polite' }]);
      assert.equal(await p.page.locator('.toast b').count(), 0);
      await p.page.clock.runFor(3000);
      assert.deepEqual(await texts(), []);

      // Same id twice: both shown; replaceId removes only the newer one.
      await show('one', 'info', { id: 'k', duration: 0 });
      await show('two', 'info', { id: 'k', duration: 0 });
      await show('three', 'success', { replaceId: 'k', duration: 0 });
      assert.deepEqual(await texts(), ['one', 'three']);
      await show('four', 'error', { replaceId: 'k', duration: 0 });
      assert.deepEqual(await texts(), ['one', 'three', 'four'], 'the key was dropped by the replacement');
      await p.page.clock.runFor(60_000);
      assert.deepEqual(await texts(), ['one', 'three', 'four'], 'duration 0 keeps them');
      await p.page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

      // The older toast's timer drops the newer toast's entry.
      await show('old', 'info', { id: 'q', duration: 1000 });
      await p.page.clock.runFor(500);
      await show('new', 'info', { id: 'q', duration: 5000 });
      await p.page.clock.runFor(500);
      assert.deepEqual(await texts(), ['new']);
      await show('replacement', 'success', { replaceId: 'q', duration: 10_000 });
      assert.deepEqual(await texts(), ['new', 'replacement']);
      await p.page.clock.runFor(4499); // "new" goes 5000 ms after it came
      assert.deepEqual(await texts(), ['new', 'replacement']);
      await p.page.clock.runFor(1);
      assert.deepEqual(await texts(), ['replacement']);
    });
  });

  test('toasts sit in the bottom-right corner and let clicks through', async () => {
    await withSettings({}, async (p) => {
      await p.dispatch('enhance:started', null);
      const box = await p.page.locator('.toast').boundingBox();
      const style = await p.page.locator('.toast').evaluate((el) => {
        const s = getComputedStyle(el);
        return [s.position, s.pointerEvents, s.zIndex, s.maxWidth, s.backgroundColor];
      });
      assert.deepEqual(style, ['fixed', 'none', '9999', '320px', 'rgb(37, 99, 235)']);
      assert.equal(Math.round(box.x + box.width), 880 - 16);
      assert.equal(Math.round(box.y + box.height), 640 - 16);
    });
  });
});

describe('look', () => {
  test('dark by default, light when the system prefers it; reduced motion shortens animations', async () => {
    const cases = [
      ['dark', 'no-preference', ['rgb(11, 11, 13)', 'rgb(237, 237, 240)', '0.2s']],
      ['light', 'reduce', ['rgb(247, 247, 249)', 'rgb(21, 21, 26)', '1e-05s']],
    ];
    for (const [colorScheme, reducedMotion, want] of cases) {
      await withSettings({ colorScheme, reducedMotion }, async (p) => {
        await p.dispatch('enhance:started', null);
        const got = await p.page.evaluate(() => {
          const body = getComputedStyle(document.body);
          return [body.backgroundColor, body.color, getComputedStyle(document.querySelector('.toast')).animationDuration];
        });
        assert.deepEqual(got, want, colorScheme);
      });
    }
  });
});
