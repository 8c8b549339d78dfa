// Shell benchmark (not a test): first paint, idle memory, bridge round trips.
// Run through scripts/bench-shell.sh, which provides the X display and the session bus.
import { readFileSync, readdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { Driver, throwawayProfile, waitFor } from '../tests/e2e/webdriver.mjs'

const app = path.resolve(process.argv[2] ?? 'build/lumaro')
const runs = Number(process.argv[3] ?? 5)
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

function children(pid) {
  const out = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      if (ppid === pid) out.push(Number(entry))
    } catch {}
  }
  return out
}

function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)]
}

function pssKiB(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').split('\n').find((l) => l.startsWith('Pss:'))
    return Number(line.split(/\s+/)[1])
  } catch {
    return 0
  }
}

function comm(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim()
  } catch {
    return '?'
  }
}

// Process start as milliseconds since the epoch (10 ms resolution).
function startEpochMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19])
  const btime = Number(readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1])
  return btime * 1000 + (ticks * 1000) / 100
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))]
}
const median = (values) => percentile(values, 50)

const ROUND_TRIPS = `
  const [count, concurrent, done] = arguments;
  const bridge = window.lumaroBridge;
  (async () => {
    const times = [];
    if (concurrent) {
      const start = performance.now();
      await Promise.all(Array.from({ length: count }, async () => {
        const t0 = performance.now();
        await bridge.invoke('tools_status');
        times.push(performance.now() - t0);
      }));
      done({ times, total: performance.now() - start });
    } else {
      // The page clock is coarse (about 1 ms): time batches of 20 sequential calls and keep
      // each batch's mean.
      for (let i = 0; i < count; i++) {
        const t0 = performance.now();
        for (let j = 0; j < 20; j++) await bridge.invoke('tools_status');
        times.push((performance.now() - t0) / 20);
      }
      done({ times });
    }
  })().catch((e) => done({ error: String(e) }));`

async function once() {
  const { home, env } = throwawayProfile('lumaro-bench-')
  const driver = await Driver.start(env)
  try {
    await driver.newSession(app, ['--automation'])
    const pid = (await driver.executeAsync(
      'const done = arguments[0]; window.lumaroBridge.service("test.pid").then(done)'))
    const paint = await waitFor(() => driver.execute(`
      const entry = performance.getEntriesByType('paint')[0];
      return entry ? performance.timeOrigin + entry.startTime : null;`), { what: 'first paint' })
    const firstPaintMs = paint - startEpochMs(pid)
    await sleep(5000)
    const processes = tree(pid)
    const pss = processes.map((p) => ({ name: comm(p), kib: pssKiB(p) }))
    const serial = await driver.executeAsync(ROUND_TRIPS, [50, false])
    const burst = await driver.executeAsync(ROUND_TRIPS, [1000, true])
    return { firstPaintMs, pss, serial, burst }
  } finally {
    await driver.stop()
    await sleep(500)
    rmSync(home, { recursive: true, force: true })
  }
}

const results = []
for (let i = 0; i < runs; i++) {
  results.push(await once())
}
const paints = results.map((r) => r.firstPaintMs)
const totals = results.map((r) => r.pss.reduce((sum, p) => sum + p.kib, 0) / 1024)
const serial = results.flatMap((r) => r.serial.times)
const burstTimes = results.flatMap((r) => r.burst.times)
const burstTotals = results.map((r) => r.burst.total)
console.log(`runs: ${runs}`)
console.log(`first paint after process start: median ${median(paints).toFixed(0)} ms (all: ${paints.map((p) => p.toFixed(0)).join(', ')})`)
console.log(`idle PSS, app + WebKit helpers: median ${median(totals).toFixed(1)} MiB (all: ${totals.map((t) => t.toFixed(1)).join(', ')})`)
console.log(`  last run by process: ${results.at(-1).pss.map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(', ')}`)
console.log(`main command round trip (tools_status, sequential, means of 20-call batches): median ${median(serial).toFixed(2)} ms, p95 ${percentile(serial, 95).toFixed(2)} ms`)
console.log(`1000 concurrent invokes: whole batch median ${median(burstTotals).toFixed(1)} ms; per call median ${median(burstTimes).toFixed(1)} ms, p95 ${percentile(burstTimes, 95).toFixed(1)} ms`)
