import { afterEach, describe, expect, it, vi } from 'vitest'

// A stand-in for the shell's two message handlers and the window's event target.
function fakeWindow(reply) {
  const target = new EventTarget()
  const posted = []
  target.webkit = {
    messageHandlers: {
      lumaro: { postMessage: async (text) => (posted.push(JSON.parse(text)), reply(text)) },
      lumaro_shell: { postMessage: async (text) => (posted.push(JSON.parse(text)), reply(text)) },
    },
  }
  return { target, posted }
}

async function loadBridge(win) {
  vi.stubGlobal('window', win)
  vi.resetModules()
  return import('./bridge.js')
}

afterEach(() => vi.unstubAllGlobals())

describe('bridge', () => {
  it('resolves with the result and sends cmd and args', async () => {
    const { target, posted } = fakeWindow(() => '{"ok":true,"result":{"ytdlp":false}}')
    const bridge = await loadBridge(target)
    await expect(bridge.invoke('tools_status')).resolves.toEqual({ ytdlp: false })
    expect(posted).toEqual([{ cmd: 'tools_status', args: {} }])
  })

  it('rejects with the message string itself', async () => {
    const message = 'commande cancel_job : argument « id » manquant'
    const { target } = fakeWindow(() => JSON.stringify({ ok: false, error: message }))
    const bridge = await loadBridge(target)
    await expect(bridge.invoke('cancel_job', {})).rejects.toBe(message)
  })

  it('rejects with a string when the reply cannot be read or the shell is missing', async () => {
    const { target } = fakeWindow(() => 'not json')
    const bridge = await loadBridge(target)
    await expect(bridge.invoke('tools_status')).rejects.toBeTypeOf('string')
    const bare = await loadBridge(new EventTarget())
    await expect(bare.invoke('tools_status')).rejects.toBe('programme indisponible')
  })

  it('sends shell services on their own channel', async () => {
    const { target, posted } = fakeWindow(() => '{"ok":true,"result":"1.10.1"}')
    const bridge = await loadBridge(target)
    await expect(bridge.app.getVersion()).resolves.toBe('1.10.1')
    expect(posted).toEqual([{ service: 'app.version', args: {} }])
  })

  it('delivers only the named event until unlistened', async () => {
    const { target } = fakeWindow(() => '{"ok":true,"result":null}')
    const bridge = await loadBridge(target)
    const seen = []
    const unlisten = bridge.listen('job-done', (payload) => seen.push(payload))
    const fire = (name, payload) =>
      target.dispatchEvent(Object.assign(new Event('lumaro-event'), { detail: { name, payload } }))
    fire('job-done', { id: 'a' })
    fire('job-meta', { id: 'b' })
    unlisten()
    fire('job-done', { id: 'c' })
    expect(seen).toEqual([{ id: 'a' }])
  })
})
