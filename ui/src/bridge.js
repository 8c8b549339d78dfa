// The only file of the page that talks to the native shell. Commands and shell services go
// through two script message handlers that answer with a JSON reply text; events arrive as
// "lumaro-event" DOM events that the shell dispatches on window.

const EVENT_NAME = 'lumaro-event'

function handler(name) {
  const handlers = globalThis.window?.webkit?.messageHandlers
  if (!handlers || !handlers[name]) {
    return null
  }
  return handlers[name]
}

// Turns the shell's reply text into the call's outcome: the result, or a rejection whose
// value is the message string itself.
export function settleReply(text) {
  let reply
  try {
    reply = JSON.parse(text)
  } catch {
    throw 'réponse illisible du programme'
  }
  if (reply && reply.ok === true) {
    return reply.result
  }
  throw typeof reply?.error === 'string' ? reply.error : 'réponse illisible du programme'
}

async function post(channel, message) {
  const target = handler(channel)
  if (!target) {
    throw 'programme indisponible'
  }
  let text
  try {
    text = await target.postMessage(JSON.stringify(message))
  } catch (error) {
    throw String(error?.message ?? error)
  }
  return settleReply(text)
}

export function invoke(cmd, args = {}) {
  return post('lumaro', { cmd, args: args ?? {} })
}

function service(name, args = {}) {
  return post('lumaro_shell', { service: name, args })
}

// Registers `handler(payload)` for the core event `event`; answers the function that removes
// it again.
export function listen(event, handler) {
  const listener = (domEvent) => {
    const detail = domEvent.detail
    if (detail && detail.name === event) {
      handler(detail.payload)
    }
  }
  globalThis.window?.addEventListener(EVENT_NAME, listener)
  return () => globalThis.window?.removeEventListener(EVENT_NAME, listener)
}

export const dialog = {
  // options: { multiple, directory, defaultPath, filters: [{ name, extensions: ['mp4'] }] };
  // answers null when cancelled, a path, or an array of paths when `multiple`.
  open: (options = {}) => service('dialog.open', options),
  // Shows a native message box; the page does not wait for it to be dismissed.
  message: (text, options = {}) => service('dialog.message', { text: String(text), ...options }),
}

export const notification = {
  isPermissionGranted: () => service('notification.is_permission_granted'),
  requestPermission: () => service('notification.request_permission'),
  show: ({ title, body }) => service('notification.show', { title, body: body ?? '' }),
}

export const autostart = {
  isEnabled: () => service('autostart.is_enabled'),
  enable: () => service('autostart.enable'),
  disable: () => service('autostart.disable'),
}

export const app = {
  getVersion: () => service('app.version'),
}

// Window alerts become native message boxes that the page does not wait for.
export function installAlert() {
  if (globalThis.window && handler('lumaro_shell')) {
    globalThis.window.alert = (text) => {
      dialog.message(text ?? '').catch(() => {})
    }
  }
}

// Under automated testing the shell says so before the page runs; tests then reach the same
// functions the page uses.
if (globalThis.window?.__lumaroAutomation === true) {
  globalThis.window.lumaroBridge = { invoke, listen, service }
}
