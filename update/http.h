// http_get: the launcher's one HTTP client, over libcurl opened at run time.
// The launcher neither links libcurl nor needs its headers: the few types and
// constants used are declared here, as any dlopen user of the library does.
// Without libcurl the launcher runs and only the update fails, with a text.
//
// A template over the sink: each instantiation (the release check's, the
// download's) has its own library handle and its own one-time initialisation.
// Runs on the calling thread (the update threads); it blocks until the
// transfer ends, fails, is refused by the sink, or is cancelled.
#pragma once
#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <string>

namespace http_detail {

using CURL = void;
struct curl_slist;
using CURLcode = int;
const CURLcode CURLE_OK = 0;
const long CURL_GLOBAL_ALL = 3;
// Option numbers: type base (long 0, object pointer 10000, function 20000) + index.
enum CurlOpt : int {
    OPT_WRITEDATA = 10001,
    OPT_URL = 10002,
    OPT_LOW_SPEED_LIMIT = 19,
    OPT_LOW_SPEED_TIME = 20,
    OPT_USERAGENT = 10018,
    OPT_HTTPHEADER = 10023,
    OPT_NOPROGRESS = 43,
    OPT_FAILONERROR = 45,
    OPT_FOLLOWLOCATION = 52,
    OPT_XFERINFODATA = 10057,
    OPT_MAXREDIRS = 68,
    OPT_CONNECTTIMEOUT = 78,
    OPT_NOSIGNAL = 99,
    OPT_PROTOCOLS = 181,
    OPT_REDIR_PROTOCOLS = 182,
    OPT_WRITEFUNCTION = 20011,
    OPT_XFERINFOFUNCTION = 20219,
    OPT_PROTOCOLS_STR = 10318,
    OPT_REDIR_PROTOCOLS_STR = 10319,
};
const int INFO_RESPONSE_CODE = 0x200000 + 2;
const long PROTO_HTTP_HTTPS = 1 | 2;

struct Api {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, int, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, int, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLcode (*global_init)(long);
};

// The library's names on Debian and its relatives: OpenSSL build first, then GnuTLS.
inline void* open_library(void*& kept) {
    if (!kept) kept = dlopen("libcurl-gnutls.so.4", RTLD_NOW);
    return kept;
}

inline bool resolve(void* lib, Api& a) {
    a.easy_init = (CURL * (*)()) dlsym(lib, "curl_easy_init");
    a.easy_setopt = (CURLcode(*)(CURL*, int, ...))dlsym(lib, "curl_easy_setopt");
    a.easy_perform = (CURLcode(*)(CURL*))dlsym(lib, "curl_easy_perform");
    a.easy_getinfo = (CURLcode(*)(CURL*, int, ...))dlsym(lib, "curl_easy_getinfo");
    a.easy_cleanup = (void (*)(CURL*))dlsym(lib, "curl_easy_cleanup");
    a.easy_strerror = (const char* (*)(CURLcode))dlsym(lib, "curl_easy_strerror");
    a.slist_append = (curl_slist * (*)(curl_slist*, const char*)) dlsym(lib, "curl_slist_append");
    a.slist_free_all = (void (*)(curl_slist*))dlsym(lib, "curl_slist_free_all");
    a.global_init = (CURLcode(*)(long))dlsym(lib, "curl_global_init");
    return a.easy_init && a.easy_setopt && a.easy_perform && a.easy_getinfo && a.easy_cleanup &&
           a.easy_strerror && a.slist_append && a.slist_free_all && a.global_init;
}

template <class Sink>
struct Transfer {
    Sink* sink;
    CURL* easy;
    bool stopped;
    const std::atomic<bool>* cancel;
};

// libcurl's write callback: a refused chunk aborts the transfer.
template <class Sink>
size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = (Transfer<Sink>*)user;
    size_t n = size * count;
    if ((*t->sink)(data, n)) return n;
    t->stopped = true;
    return 0;
}

// Called about once a second even while no data comes: a cancel then stops a
// stalled transfer too.
template <class Sink>
int on_progress(void* user, long long, long long, long long, long long) {
    auto* t = (Transfer<Sink>*)user;
    if (t->cancel && t->cancel->load()) {
        t->stopped = true;
        return 1;
    }
    return 0;
}

}  // namespace http_detail

// One GET of url (http or https only, also on redirects); every received
// chunk goes to sink(data, n), which gives false to stop the transfer. On
// failure error gets the reason ("stopped", libcurl's text, "HTTP " + code,
// or a text about the library itself). cancel, when given, stops the
// transfer even while the server sends nothing.
template <class Sink>
bool http_get(const std::string& url, Sink& sink, std::string& error,
              const std::atomic<bool>* cancel = nullptr) {
    using namespace http_detail;
    static void* lib = dlopen("libcurl.so.4", RTLD_NOW);
    static std::mutex lib_mutex;
    void* handle;
    {
        std::lock_guard<std::mutex> lock(lib_mutex);
        handle = open_library(lib);
    }
    if (!handle) {
        error = "libcurl is missing on this system";
        return false;
    }
    Api a;
    if (!resolve(handle, a)) {
        error = "libcurl lacks a function the launcher uses";
        return false;
    }
    static std::once_flag global_once;
    std::call_once(global_once, [&] { a.global_init(CURL_GLOBAL_ALL); });
    CURL* easy = a.easy_init();
    if (!easy) {
        error = "libcurl did not start";
        return false;
    }
    Transfer<Sink> t{&sink, easy, false, cancel};
    curl_slist* headers = a.slist_append(nullptr, "Accept: application/vnd.github+json");
    a.easy_setopt(easy, OPT_URL, url.c_str());
    a.easy_setopt(easy, OPT_USERAGENT, "Quillmarch-Launcher");
    a.easy_setopt(easy, OPT_HTTPHEADER, headers);
    a.easy_setopt(easy, OPT_FOLLOWLOCATION, 1L);
    a.easy_setopt(easy, OPT_FAILONERROR, 1L);
    a.easy_setopt(easy, OPT_CONNECTTIMEOUT, 20L);
    a.easy_setopt(easy, OPT_NOSIGNAL, 1L);
    a.easy_setopt(easy, OPT_WRITEFUNCTION, &on_write<Sink>);
    a.easy_setopt(easy, OPT_WRITEDATA, &t);
    // Only web addresses, also where a redirect points (the list form needs
    // libcurl 7.85; older ones take the bit mask).
    if (a.easy_setopt(easy, OPT_PROTOCOLS_STR, "http,https") != CURLE_OK)
        a.easy_setopt(easy, OPT_PROTOCOLS, PROTO_HTTP_HTTPS);
    if (a.easy_setopt(easy, OPT_REDIR_PROTOCOLS_STR, "http,https") != CURLE_OK)
        a.easy_setopt(easy, OPT_REDIR_PROTOCOLS, PROTO_HTTP_HTTPS);
    a.easy_setopt(easy, OPT_MAXREDIRS, 10L);
    // A server that sends nothing for a minute ends the transfer; no limit on
    // the whole time, so slow but moving downloads finish.
    a.easy_setopt(easy, OPT_LOW_SPEED_LIMIT, 1L);
    a.easy_setopt(easy, OPT_LOW_SPEED_TIME, 60L);
    if (cancel) {
        a.easy_setopt(easy, OPT_XFERINFOFUNCTION, &on_progress<Sink>);
        a.easy_setopt(easy, OPT_XFERINFODATA, &t);
        a.easy_setopt(easy, OPT_NOPROGRESS, 0L);
    }
    CURLcode result = a.easy_perform(easy);
    long code = 0;
    a.easy_getinfo(easy, INFO_RESPONSE_CODE, &code);
    bool ok = result == CURLE_OK;
    if (!ok) {
        if (t.stopped) error = "stopped";
        else if (code < 400) error = a.easy_strerror(result);
        else error = "HTTP " + std::to_string(code);
    }
    a.slist_free_all(headers);
    a.easy_cleanup(easy);
    return ok;
}
