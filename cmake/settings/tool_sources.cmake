# Where the tool installer fetches yt-dlp, ffmpeg/ffprobe and deno, and the SHA-256 digest
# files their publishers release next to them. Nothing is installed unless its digest
# matches. The defaults are the public release locations for the platform being built.
if(WIN32)
  set(LUMARO_DEFAULT_YTDLP_URL "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp.exe")
  set(LUMARO_DEFAULT_FFMPEG_URL "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip")
  set(LUMARO_DEFAULT_FFMPEG_SHA256_URL "https://www.gyan.dev/ffmpeg/builds/ffmpeg-release-essentials.zip.sha256")
  set(LUMARO_DEFAULT_DENO_URL "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-pc-windows-msvc.zip")
else()
  set(LUMARO_DEFAULT_YTDLP_URL "https://github.com/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux")
  # A static build holding ffmpeg and ffprobe, with a checksum file listing every asset.
  set(LUMARO_DEFAULT_FFMPEG_URL "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz")
  set(LUMARO_DEFAULT_FFMPEG_SHA256_URL "https://github.com/BtbN/FFmpeg-Builds/releases/download/latest/checksums.sha256")
  set(LUMARO_DEFAULT_DENO_URL "https://github.com/denoland/deno/releases/latest/download/deno-x86_64-unknown-linux-gnu.zip")
endif()
set(LUMARO_DEFAULT_YTDLP_SHA256_URL "https://github.com/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS")
set(LUMARO_DEFAULT_DENO_SHA256_URL "${LUMARO_DEFAULT_DENO_URL}.sha256sum")

set(LUMARO_YTDLP_URL "${LUMARO_DEFAULT_YTDLP_URL}" CACHE STRING "yt-dlp executable download address")
set(LUMARO_YTDLP_SHA256_URL "${LUMARO_DEFAULT_YTDLP_SHA256_URL}" CACHE STRING "yt-dlp SHA-256 digest file address")
set(LUMARO_FFMPEG_URL "${LUMARO_DEFAULT_FFMPEG_URL}" CACHE STRING "ffmpeg/ffprobe archive download address")
set(LUMARO_FFMPEG_SHA256_URL "${LUMARO_DEFAULT_FFMPEG_SHA256_URL}" CACHE STRING "ffmpeg archive SHA-256 digest file address")
set(LUMARO_DENO_URL "${LUMARO_DEFAULT_DENO_URL}" CACHE STRING "deno archive download address")
set(LUMARO_DENO_SHA256_URL "${LUMARO_DEFAULT_DENO_SHA256_URL}" CACHE STRING "deno archive SHA-256 digest file address")

target_compile_definitions(lumaro_core PRIVATE
  LUMARO_YTDLP_URL="${LUMARO_YTDLP_URL}"
  LUMARO_YTDLP_SHA256_URL="${LUMARO_YTDLP_SHA256_URL}"
  LUMARO_FFMPEG_URL="${LUMARO_FFMPEG_URL}"
  LUMARO_FFMPEG_SHA256_URL="${LUMARO_FFMPEG_SHA256_URL}"
  LUMARO_DENO_URL="${LUMARO_DENO_URL}"
  LUMARO_DENO_SHA256_URL="${LUMARO_DENO_SHA256_URL}")
