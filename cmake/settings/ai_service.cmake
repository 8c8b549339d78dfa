# The text-generation service that proposes file names: a chat-completions style endpoint
# reached without any key or account.
set(LUMARO_AI_SERVICE_URL "https://text.pollinations.ai/openai" CACHE STRING
    "Address of the chat endpoint that proposes clean file names")
target_compile_definitions(lumaro_core PRIVATE LUMARO_AI_SERVICE_URL="${LUMARO_AI_SERVICE_URL}")
