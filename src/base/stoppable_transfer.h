#pragma once

// A curl transfer that a stop request ends at once.

#include <curl/curl.h>

#include <stop_token>

namespace qv {

// Runs the transfer of `handle` as curl_easy_perform does, but a request on
// `stop` wakes it and ends it at once, whatever it waits for (a name, a
// connection, the next byte): the result is then CURLE_ABORTED_BY_CALLBACK.
CURLcode perform_until_stopped(CURL* handle, std::stop_token stop);

}  // namespace qv
