// End-to-end tests of the window shell: WebKitWebDriver starts the real program with
// --automation under Xvfb and drives its page. See run.sh for the environment.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync, writeFileSync, chmodSync, existsSync } from 'node:fs'
import path from 'node:path'
import { spawn } from 'node:child_process'
import { after, before, describe, test } from 'node:test'
import { Driver, throwawayProfile, waitFor } from './webdriver.mjs'

const app = process.env.LUMARO_E2E_APP
const artifacts = process.env.LUMARO_E2E_ARTIFACTS
assert.ok(app, 'LUMARO_E2E_APP names the program under test')

// Calls a command through the page's own bridge; answers { result } or { error }.
const INVOKE = `
  const [kind, name, args, done] = arguments;
  const bridge = window.lumaroBridge;
  const call = kind === 'service' ? bridge.service(name, args) : bridge.invoke(name, args);
  call.then((result) => done({ result }), (error) => done({ error, type: typeof error }));`

describe('window shell', () => {
  let driver
  let home
  const invoke = (name, args = {}) => driver.executeAsync(INVOKE, ['command', name, args])
  const service = (name, args = {}) => driver.executeAsync(INVOKE, ['service', name, args])
  const pageText = () => driver.execute('return document.body.innerText')

  before(async () => {
    const profile = throwawayProfile('lumaro-e2e-')
    home = profile.home
    const env = profile.env
    const bin = path.join(home, 'bin')
    mkdirSync(bin)
    // Stands in for the desktop's opener: records what it was asked to open.
    writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> "${home}/opened.txt"\n`)
    chmodSync(path.join(bin, 'xdg-open'), 0o755)
    env.PATH = `${bin}:${process.env.PATH}`
    driver = await Driver.start(env)
    await driver.newSession(app, ['--automation'])
    await waitFor(async () => (await driver.execute('return document.readyState')) === 'complete', {
      what: 'the page to load',
    })
  })

  after(async () => {
    await driver?.stop()
    if (home) rmSync(home, { recursive: true, force: true })
  })

  test('the page is served from the app origin and shows tools_status from the bridge', async () => {
    assert.equal(await driver.command('GET', '/url'), 'lumaro://app/')
    assert.equal(await driver.command('GET', '/title'), 'Lumaro')
    const shape = await driver.execute(`return {
      lang: document.documentElement.lang,
      app: !!document.getElementById('app'),
      scripts: document.scripts.length,
      sheets: document.styleSheets.length,
      secure: window.isSecureContext,
      size: [window.innerWidth, window.innerHeight] }`)
    assert.deepEqual(shape, {
      lang: 'fr', app: true, scripts: 1, sheets: 1, secure: true, size: [1080, 780],
    })

    const { result } = await invoke('tools_status')
    assert.deepEqual(result, { ytdlp: false, ffmpeg: false, deno: false })
    const text = await waitFor(async () => {
      const now = await pageText()
      return now.includes('yt-dlp : absent') && now
    }, { what: 'the readiness screen' })
    assert.match(text, /Lumaro/)
    assert.match(text, /FFmpeg : absent/)
    assert.match(text, /Deno : absent/)

    if (artifacts) {
      mkdirSync(artifacts, { recursive: true })
      // WebDriver's own screenshot waits on a compositor the software renderer never
      // provides; the window is read back from the X server instead.
      const shot = await service('test.screenshot')
      assert.equal(typeof shot.result, 'string', shot.error)
      writeFileSync(path.join(artifacts, 'window.png'), Buffer.from(shot.result, 'base64'))
    }
  })

  test('a bad call rejects with the message string', async () => {
    assert.deepEqual(await invoke('cancel_job', {}), {
      error: 'commande cancel_job : argument « id » manquant',
      type: 'string',
    })
    const wrongType = await invoke('start_job', {
      id: 'a', url: 'https://example.com/', format: 'a-mp3', dest: home, playlist: 'non',
    })
    assert.equal(wrongType.type, 'string')
    assert.match(wrongType.error, /^commande start_job : argument « playlist » invalide/)
    assert.deepEqual(await invoke('nope'), { error: 'commande inconnue : « nope »', type: 'string' })
    assert.deepEqual(await invoke('cancel_job', { id: 'x' }), { result: false })
  })

  test('shell services are apart from the commands', async () => {
    assert.deepEqual(await service('app.version'), { result: '1.10.1' })
    assert.equal((await invoke('app.version')).error, 'commande inconnue : « app.version »')
    assert.equal((await service('tools_status')).error, 'service inconnu : « tools_status »')
  })

  test('start at login writes and removes an autostart entry for the program', async () => {
    const entry = path.join(home, 'config', 'autostart', 'org.velantis.lumaro.desktop')
    assert.deepEqual(await service('autostart.is_enabled'), { result: false })
    assert.deepEqual(await service('autostart.enable'), { result: null })
    assert.deepEqual(await service('autostart.is_enabled'), { result: true })
    assert.match(readFileSync(entry, 'utf8'), new RegExp(`^Exec="${app}"$`, 'm'))
    assert.deepEqual(await service('autostart.disable'), { result: null })
    assert.equal(existsSync(entry), false)
  })

  test('events emitted on a worker thread reach the page in order', async () => {
    const count = 200
    const received = await driver.executeAsync(`
      const [count, done] = arguments;
      const seen = [];
      const unlisten = window.lumaroBridge.listen('test-event', (payload) => {
        seen.push(payload);
        if (seen.length === count) { unlisten(); done(seen); }
      });
      window.lumaroBridge.service('test.emit_from_worker', { event: 'test-event', count })
        .catch((error) => done(String(error)));`, [count])
    assert.deepEqual(received, Array.from({ length: count }, (_, i) => i))
  })

  test('the clipboard is read on the GTK thread for a worker', async () => {
    const text = 'https://example.com/vidéo?x=1'
    assert.deepEqual(await service('test.clipboard_round_trip', { text }), { result: text })
  })

  test('an address copied to the clipboard reaches the page as a clipboard-url event', async () => {
    await service('test.clipboard_round_trip', { text: '  https://example.com/clip?v=1\n' })
    const reported = await driver.executeAsync(`
      const done = arguments[0];
      const unlisten = window.lumaroBridge.listen('clipboard-url', (address) => {
        unlisten();
        done(address);
      });
      window.lumaroBridge.invoke('start_clipboard_watch', {}).catch((error) => done(String(error)));`)
    assert.equal(reported, 'https://example.com/clip?v=1')
    assert.deepEqual(await invoke('stop_clipboard_watch'), { result: null })
  })

  test('navigation away is refused and _blank links go to the desktop', async () => {
    await driver.execute(`location.href = 'https://example.com/'`)
    // A real click: the page cannot open windows on its own.
    const clickLink = async (href) => {
      await driver.execute(`
        const link = document.createElement('a');
        link.id = 'e2e-link';
        link.textContent = 'lien';
        link.href = arguments[0];
        link.target = '_blank';
        document.getElementById('e2e-link')?.remove();
        document.body.prepend(link);`, [href])
      const element = await driver.command('POST', '/element', {
        using: 'css selector', value: '#e2e-link',
      })
      await driver.command('POST', `/element/${Object.values(element)[0]}/click`, {})
    }
    await clickLink('file:///etc/passwd')
    await clickLink('https://example.com/page?x=1')
    await clickLink('https://example.com/other')
    const opened = await waitFor(() => {
      const file = path.join(home, 'opened.txt')
      const lines = existsSync(file) ? readFileSync(file, 'utf8').trim().split('\n') : []
      return lines.length >= 2 && lines
    }, { what: 'xdg-open' })
    assert.deepEqual(opened.sort(), ['https://example.com/other', 'https://example.com/page?x=1'])
    assert.deepEqual(await driver.command('GET', '/window/handles').then((h) => h.length), 1)
    assert.equal(await driver.command('GET', '/url'), 'lumaro://app/')
    assert.deepEqual(await invoke('cancel_job', { id: 'still-here' }), { result: false })
  })

  test('closing the window hides it while the process keeps running', async () => {
    const { result: pid } = await service('test.pid')
    assert.deepEqual(await service('test.window_visible'), { result: true })
    await service('test.close_window')
    await waitFor(async () => (await service('test.window_visible')).result === false, {
      what: 'the window to hide',
    })
    process.kill(pid, 0) // throws when the process is gone
    assert.deepEqual(await invoke('tools_status'), {
      result: { ytdlp: false, ffmpeg: false, deno: false },
    })
    await service('test.tray', { id: 'show' })
    await waitFor(async () => (await service('test.window_visible')).result === true, {
      what: 'the window to show again',
    })
  })

  test('"Quitter" kills the running jobs, then ends the process', async () => {
    const { result: pid } = await service('test.pid')
    // A job's child leads its own process group, with a grandchild in it.
    const job = spawn('/bin/sh', ['-c', 'sleep 300 & wait'], { detached: true, stdio: 'ignore' })
    job.unref()
    assert.deepEqual(await service('test.register_job', { id: 'job-1', pid: job.pid }), {
      result: null,
    })
    await service('test.tray', { id: 'quit' }).catch(() => {})
    const gone = (target) => () => {
      try {
        process.kill(target, 0)
        return false
      } catch {
        return true
      }
    }
    await waitFor(gone(pid), { what: 'the process to end' })
    await waitFor(gone(-job.pid), { what: 'the job tree to be killed' })
  })
})
