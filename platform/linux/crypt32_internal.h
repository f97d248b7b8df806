// What the TLS package and crypt32's chain functions share: a certificate context made from the
// chain a server sent.
#pragma once

#include <openssl/x509.h>

#include "platform/crypt32.h"

namespace plat::crypt32_internal {

// A new context of the certificate (a reference is taken) whose store holds the certificates of
// the chain (references taken; the chain may be null). Freed with CertFreeCertificateContext.
PCCERT_CONTEXT MakeCertificateContext(X509* certificate, STACK_OF(X509) * chain);

}  // namespace plat::crypt32_internal
