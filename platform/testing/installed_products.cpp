#include "platform/testing/installed_products.h"

#include "platform/msi.h"

namespace plat::testing {

// Copies code, name and version into MsiProductFacts and passes them with the same user to
// RecordProduct.
LONG RecordInstalledProduct(const InstalledProduct& product, std::optional<UserId> user) {
  return RecordProduct(MsiProductFacts{product.code, product.name, product.version}, user);
}

}  // namespace plat::testing
