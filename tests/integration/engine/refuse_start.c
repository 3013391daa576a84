/* Preloaded into veltrik-enhance: libcurl's multi handle refuses every new transfer, as it
   does when it runs out of memory. */
#include <curl/curl.h>

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
  (void)multi;
  (void)easy;
  return CURLM_OUT_OF_MEMORY;
}
