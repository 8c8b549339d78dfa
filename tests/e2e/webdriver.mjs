// A minimal WebDriver client over fetch, enough to drive the app through WebKitWebDriver.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import path from 'node:path'

// A throwaway user profile for one run of the program: home, XDG folders, runtime folder.
export function throwawayProfile(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix))
  const runtime = path.join(home, 'runtime')
  mkdirSync(runtime, { mode: 0o700 })
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_RUNTIME_DIR: runtime,
  }
  return { home, env }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// Polls `check` until it answers a truthy value or `timeoutMs` passes.
export async function waitFor(check, { timeoutMs = 60000, intervalMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs
  let last
  for (;;) {
    try {
      last = await check()
      if (last) return last
    } catch (error) {
      last = error
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}: ${last instanceof Error ? last.message : JSON.stringify(last)}`)
    }
    await sleep(intervalMs)
  }
}

export class Driver {
  constructor(port, child) {
    this.base = `http://127.0.0.1:${port}`
    this.child = child
    this.session = null
  }

  static async start(env) {
    const port = await freePort()
    const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'inherit', 'inherit'],
    })
    const driver = new Driver(port, child)
    await waitFor(async () => (await driver.request('GET', '/status')).ready, {
      what: 'WebKitWebDriver',
    })
    return driver
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const json = await response.json()
    if (!response.ok) {
      const error = new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`)
      error.webdriver = json.value
      throw error
    }
    return json.value
  }

  async newSession(binary, args) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          timeouts: { script: 60000 },
        },
      },
    })
    this.session = value.sessionId
    return value
  }

  command(method, path, body) {
    return this.request(method, `/session/${this.session}${path}`, body)
  }

  execute(script, args = []) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  executeAsync(script, args = []) {
    return this.command('POST', '/execute/async', { script, args })
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }

  async stop() {
    if (this.session) {
      await this.command('DELETE', '').catch(() => {})
      this.session = null
    }
    if (this.child.exitCode === null) {
      this.child.kill('SIGTERM')
    }
  }
}
