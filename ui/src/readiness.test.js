import { describe, expect, it } from 'vitest'
import { allToolsPresent, readinessLines } from './readiness.js'

describe('readinessLines', () => {
  it.each([
    [{ phase: 'checking' }, ['Vérification…']],
    [{ phase: 'failed', error: 'commande inconnue' }, ['commande inconnue']],
    [
      { phase: 'answered', status: { ytdlp: true, ffmpeg: false, deno: true } },
      ['yt-dlp : présent', 'FFmpeg : absent', 'Deno : présent'],
    ],
    [
      { phase: 'answered', status: { ytdlp: 'true' } },
      ['yt-dlp : absent', 'FFmpeg : absent', 'Deno : absent'],
    ],
  ])('%j', (state, expected) => {
    expect(readinessLines(state)).toEqual(expected)
  })

  it('needs all three tools, each exactly true', () => {
    expect(allToolsPresent({ ytdlp: true, ffmpeg: true, deno: true })).toBe(true)
    expect(allToolsPresent({ ytdlp: true, ffmpeg: true, deno: 1 })).toBe(false)
    expect(allToolsPresent(null)).toBe(false)
  })
})
