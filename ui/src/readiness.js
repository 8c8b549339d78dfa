// The readiness screen's text, from the state of the tools check.

export const TOOL_LABELS = { ytdlp: 'yt-dlp', ffmpeg: 'FFmpeg', deno: 'Deno' }

// state: { phase: 'checking' | 'answered' | 'failed', status, error }
export function readinessLines(state) {
  if (state.phase === 'checking') {
    return ['Vérification…']
  }
  if (state.phase === 'failed') {
    return [state.error]
  }
  return Object.entries(TOOL_LABELS).map(
    ([key, label]) => `${label} : ${state.status?.[key] === true ? 'présent' : 'absent'}`,
  )
}

export function allToolsPresent(status) {
  return Object.keys(TOOL_LABELS).every((key) => status?.[key] === true)
}
