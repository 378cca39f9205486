/*
 * Builds the extension that limits a CA certificate to the networks and host name listed in the
 * header. Each network becomes eight octets, which permit wraps in a subtree and appends to one
 * stack; the host name follows the same way. The filled structure goes to addExtension as the last
 * step, so a failure before that leaves the certificate untouched.
 */
#include "trust/lan_constraints.hpp"

#include "trust/ossl.hpp"
#include "trust/x509_build.hpp"

namespace zuvo::trust {
namespace {

using Constraints = Owned<NAME_CONSTRAINTS, NAME_CONSTRAINTS_free>;
using Subtree = Owned<GENERAL_SUBTREE, GENERAL_SUBTREE_free>;
using OctetString = Owned<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using Ia5String = Owned<ASN1_IA5STRING, ASN1_IA5STRING_free>;

// An iPAddress subtree is the network's four octets followed by its mask's four (RFC 5280,
// 4.2.1.10).
std::array<unsigned char, 8> addressAndMask(const Network& n) {
  // Shifting a 32-bit value by 32 is undefined, so prefix 0 has its own case. A /12 shifts by 20
  // and gives 0xFFF00000, stored as 255, 240, 0, 0.
  const std::uint32_t mask = n.prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - n.prefixLength);
  return {n.address[0],
          n.address[1],
          n.address[2],
          n.address[3],
          static_cast<unsigned char>(mask >> 24),
          static_cast<unsigned char>(mask >> 16 & 0xFF),
          static_cast<unsigned char>(mask >> 8 & 0xFF),
          static_cast<unsigned char>(mask & 0xFF)};
}

// Appends one subtree whose base is the name of `type` with `value` (taken over by the subtree).
Result<void> permit(STACK_OF(GENERAL_SUBTREE) * subtrees, int type, ASN1_STRING* value) {
  Subtree subtree{GENERAL_SUBTREE_new()};
  GENERAL_NAME* base = GENERAL_NAME_new();
  // The caller has already released value, so this path must free it by hand.
  if (!subtree || base == nullptr) {
    GENERAL_NAME_free(base);
    ASN1_STRING_free(value);
    return ossl::failWith("name constraints");
  }
  GENERAL_NAME_set0_value(base, type, value);
  // GENERAL_SUBTREE_new allocates a base of its own, which would leak if it were simply
  // overwritten.
  GENERAL_NAME_free(subtree->base);
  subtree->base = base;
  // If the push fails, subtree still owns base and value and frees both on return.
  if (sk_GENERAL_SUBTREE_push(subtrees, subtree.get()) == 0)
    return ossl::failWith("name constraints");
  subtree.release(); // the stack owns it now
  return {};
}

} // namespace

Result<void> addLanNameConstraints(X509* cert) {
  Constraints nc{NAME_CONSTRAINTS_new()};
  if (!nc || (nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null()) == nullptr)
    return ossl::failWith("name constraints");
  for (const Network& network : kPermittedNetworks) {
    const auto octets = addressAndMask(network);
    OctetString value{ASN1_OCTET_STRING_new()};
    if (!value || ASN1_OCTET_STRING_set(value.get(), octets.data(), octets.size()) != 1)
      return ossl::failWith("name constraints");
    if (auto r = permit(nc->permittedSubtrees, GEN_IPADD, value.release()); !r)
      return r;
  }
  Ia5String host{ASN1_IA5STRING_new()};
  if (!host || ASN1_STRING_set(host.get(), kPermittedDnsName.data(),
                               static_cast<int>(kPermittedDnsName.size())) != 1)
    return ossl::failWith("name constraints");
  if (auto r = permit(nc->permittedSubtrees, GEN_DNS, host.release()); !r)
    return r;
  return addExtension(cert, NID_name_constraints, true, nc.get());
}

} // namespace zuvo::trust
