#include "core/transport_handle.hpp"

#include <string>

#include "core/proxy_address.hpp"
#include "core/trust.hpp"
#include "core/version.hpp"

namespace transport_detail {

namespace {

constexpr long kConnectLimitMs = 30000;

// The system's hashed root directory, when the TLS library reads from it
// only the roots a handshake asks for. Parsing the whole system bundle before
// every handshake instead costs about as much as the rest of a run. Both are
// made from the same roots, so what is trusted stays the same.
[[nodiscard]] std::optional<std::string> onDemandRootDirectory(CURL* curl) {
#if LIBCURL_VERSION_NUM >= 0x075400
  // OpenSSL and LibreSSL look roots up by subject hash; other libraries
  // would load the whole directory, or have no use for it.
  const char* library = curl_version_info(CURLVERSION_NOW)->ssl_version;
  if (library == nullptr) return std::nullopt;
  std::string_view name(library);
  if (!name.starts_with("OpenSSL/") && !name.starts_with("LibreSSL/")) return std::nullopt;
  char* directory = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CAPATH, &directory) != CURLE_OK || directory == nullptr ||
      !holdsHashedCertificates(directory)) {
    return std::nullopt;
  }
  return std::string(directory);
#else
  (void)curl;
  return std::nullopt;
#endif
}

// A setting the user gave that libcurl refuses ends the run before any
// request: going on without it would connect in a way the user did not ask
// for (with another trust, or past the proxy). The value is not shown: a
// proxy address may hold a password.
template <typename Value>
[[nodiscard]] Expected<void> userSetting(CURL* curl, CURLoption option, Value value,
                                         std::string_view setting) {
  const CURLcode code = curl_easy_setopt(curl, option, value);
  if (code == CURLE_OK) return {};
  return Failure{"cannot use " + std::string(setting) + ": " + curl_easy_strerror(code)};
}

[[nodiscard]] Expected<void> applyTrustStore(CURL* curl, const TrustStore& store) {
  if (store.bundleFile || store.directory) {
    // An explicit store replaces the built-in one; nullptr switches it off.
    if (store.bundleText) {
      // The built-in bundle would be read besides the text: switched off.
      // libcurl copies the text (CURL_BLOB_COPY) and never writes to it.
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
      curl_blob blob{const_cast<char*>(store.bundleText->data()), store.bundleText->size(),
                     CURL_BLOB_COPY};
      if (Expected<void> set = userSetting(curl, CURLOPT_CAINFO_BLOB, &blob, "SSL_CERT_FILE");
          !set) {
        return set;
      }
    } else if (store.bundleFile) {
      if (Expected<void> set =
              userSetting(curl, CURLOPT_CAINFO, store.bundleFile->c_str(), "SSL_CERT_FILE");
          !set) {
        return set;
      }
    } else {
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    }
    if (store.directory) {
      if (Expected<void> set =
              userSetting(curl, CURLOPT_CAPATH, store.directory->c_str(), "SSL_CERT_DIR");
          !set) {
        return set;
      }
    } else {
      // Switches the built-in directory off where the library has one;
      // Schannel has none, and refuses the option, leaving nothing to do.
      curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
  } else if (!store.systemStore) {
    // Without the directory, the built-in bundle (and directory) serve as they are.
    if (std::optional<std::string> directory = onDemandRootDirectory(curl)) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(curl, CURLOPT_CAPATH, directory->c_str());
    }
  }
  long options = 0;
  if (store.systemStore) options |= CURLSSLOPT_NATIVE_CA;
  if (store.revocationBestEffort) options |= CURLSSLOPT_REVOKE_BEST_EFFORT;
  if (options == 0) return {};
  return userSetting(curl, CURLOPT_SSL_OPTIONS, options, "the system's certificate store");
}

// The methods the credentials in a proxy's address are offered by: whichever
// of these the proxy asks for, the strongest first. Negotiate only through
// SSPI (Windows), which uses the credentials given; GSS-API's takes nothing
// but a Kerberos ticket, and without one libcurl gives up on the proxy
// instead of falling back to NTLM or Basic, which the proxy may also take.
unsigned long proxyMethods() {
  unsigned long methods = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;
  const curl_version_info_data* library = curl_version_info(CURLVERSION_NOW);
  if (library != nullptr && (library->features & CURL_VERSION_SSPI) != 0) {
    methods |= CURLAUTH_NEGOTIATE;
  }
  return methods;
}

// Whether libcurl can use the proxy's address, parsed as libcurl parses it
// when a transfer starts: refused here, it ends the run once, before any
// request, rather than failing every one.
[[nodiscard]] Expected<void> checkProxy(const ProxySettings& proxy) {
  if (proxy.proxy.empty()) return {};
  const bool hadCredentials = proxy.credentials.has_value();
  Url url(curl_url());
  if (!url) return Failure{std::string(kNotInitialised)};
  const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, proxy.proxy.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_GUESS_SCHEME);
  if (code != CURLUE_OK) {
    return Failure{
        proxyRefusal(proxy.variable, proxy.shown, curl_url_strerror(code), hadCredentials)};
  }
  const std::string scheme = urlPart(url.get(), CURLUPART_SCHEME).value_or("");
  const curl_version_info_data* library = curl_version_info(CURLVERSION_NOW);
  if (scheme == "https" &&
      (library == nullptr || (library->features & CURL_VERSION_HTTPS_PROXY) == 0)) {
    return Failure{proxyRefusal(proxy.variable, proxy.shown,
                                "this build cannot reach a proxy over https: name it http://",
                                hadCredentials)};
  }
  return {};
}

// The proxy, and how it is answered when it asks who is calling: with the
// credentials its address held, handed over apart from the address so that
// nothing libcurl says about the proxy holds them, by any method it names
// that can use them (Basic alone would fail against a proxy that wants
// NTLM); where the address holds none and the system can, as the logged-on
// user (an empty name and password stand for those), which only NTLM and
// Negotiate can do.
[[nodiscard]] Expected<void> applyProxy(CURL* curl, const ProxySettings& proxy) {
  if (Expected<void> usable = checkProxy(proxy); !usable) return usable;
  if (Expected<void> set = userSetting(curl, CURLOPT_PROXY, proxy.proxy.c_str(), proxy.variable);
      !set) {
    return set;
  }
  if (Expected<void> set = userSetting(curl, CURLOPT_NOPROXY, proxy.noProxy.c_str(), "NO_PROXY");
      !set) {
    return set;
  }
  if (proxy.credentials) {
    if (Expected<void> set = userSetting(curl, CURLOPT_PROXYUSERNAME,
                                         proxy.credentials->user.c_str(), proxy.variable);
        !set) {
      return set;
    }
    if (Expected<void> set = userSetting(curl, CURLOPT_PROXYPASSWORD,
                                         proxy.credentials->password.c_str(), proxy.variable);
        !set) {
      return set;
    }
  }
  if (!proxy.logonCredentials) {
    return userSetting(curl, CURLOPT_PROXYAUTH, proxyMethods(), "the proxy's authentication");
  }
  if (Expected<void> set = userSetting(curl, CURLOPT_PROXYUSERPWD, ":",
                                       "the logged-on user's credentials for the proxy");
      !set) {
    return set;
  }
  return userSetting(curl, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_NTLM,
                     "the logged-on user's credentials for the proxy");
}

}  // namespace

[[nodiscard]] std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

[[nodiscard]] Expected<void> applyRunSettings(CURL* curl, const ClientSettings& settings) {
  // libcurl copies string options, so none of these needs to outlive the call.
  const std::string userAgent = "nomira/" + std::string(Version);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectLimitMs);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  // Large answers arrive in fewer, larger reads (libcurl's maximum; the
  // default is 16 KB): over Schannel this takes a third off reading them.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  if (Expected<void> proxy = applyProxy(curl, settings.proxy); !proxy) return proxy;
  return applyTrustStore(curl, settings.trust);
}

[[nodiscard]] Url parseUrl(const std::string& address, CURLUcode& code) {
  Url url(curl_url());
  code = url ? curl_url_set(url.get(), CURLUPART_URL, address.c_str(), CURLU_NON_SUPPORT_SCHEME)
             : CURLUE_OUT_OF_MEMORY;
  return url;
}

std::string hostOf(CURLU* url) {
#ifdef CURLU_PUNYCODE
  unsigned flags = CURLU_PUNYCODE;
#else
  unsigned flags = 0;
#endif
  return urlPart(url, CURLUPART_HOST, flags).value_or("");
}

HeaderList headersFor(const Hop& hop, std::string_view authorization) {
  curl_slist* list = nullptr;
  for (const std::string& line : headerLines(hop, authorization)) {
    list = curl_slist_append(list, line.c_str());
  }
  return HeaderList(list);
}

void applyMethod(CURL* curl, const Hop& hop, const std::optional<std::string>& body) {
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, nullptr);
  if (hop.withBody && body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
    if (hop.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    return;
  }
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (hop.method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
}

}  // namespace transport_detail
