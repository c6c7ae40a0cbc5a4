// keygen: a new Ed25519 signing key pair.
#include "cli.h"

namespace jov::release {
namespace {

int keygen(const Args& args) {
  std::string publicKeyText;
  if (Error err = generateKeys(sys::u8path(args.get("out")), publicKeyText)) return finish(err);
  printLine(publicKeyText);  // the public half only; the private key is never printed
  return 0;
}

const Registrar reg("keygen", Command{"keygen --out DIR", {"out"}, {}, 0, keygen});

}  // namespace
}  // namespace jov::release
