/* Preloaded into veltrik-enhance: libcurl cannot make a transfer pool, as when it runs out
   of memory at start. */
#include <curl/curl.h>

CURLM* curl_multi_init(void) { return NULL; }
