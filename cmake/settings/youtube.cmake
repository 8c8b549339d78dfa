# Addresses on this domain (a plain suffix of the lower-cased host) get their Mix playlist
# repaired before yt-dlp sees them.
set(LUMARO_YOUTUBE_DOMAIN "youtube.com" CACHE STRING "Domain whose Mix playlist addresses are repaired")
target_compile_definitions(lumaro_core PUBLIC LUMARO_YOUTUBE_DOMAIN="${LUMARO_YOUTUBE_DOMAIN}")
