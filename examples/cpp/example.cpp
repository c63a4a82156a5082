// Encrypts a vector, squares it, rotates it and adds a number, then decrypts
// it: on the mockup context (clear values, full bookkeeping), or on real CKKS
// encryption over SEAL when run as "example seal".
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <vector>

#include "hebase/CTile.h"
#include "hebase/Encoder.h"
#include "hebase/HeConfigRequirement.h"
#include "hebase/HeContext.h"

using namespace quorvane;

int main(int argc, char** argv)
{
  bool seal = argc > 1 && std::strcmp(argv[1], "seal") == 0;
  // 8192 slots, multiplication depth 4, 40 fractional and 10 integer bits;
  // 128-bit security over SEAL, none on the mockup.
  std::shared_ptr<HeContext> he =
      seal ? HeContext::create("SEAL_CKKS", HeConfigRequirement(8192, 4, 40, 10))
           : HeContext::create("Mockup_Mockup", HeConfigRequirement::insecure(8192, 4, 40, 10));
  Encoder encoder(*he);

  std::vector<double> x(he->slotCount());
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = 0.25 * (i % 8);
  CTile c(*he);
  encoder.encodeEncrypt(c, x);
  c.multiply(c);    // x^2, one chain index consumed
  c.rotate(1);      // slot i receives slot i + 1
  c.addScalar(0.5);

  std::vector<double> result = encoder.decryptDecodeDouble(c);
  std::cout << he->getLibraryName() << ", chain index " << c.getChainIndex() << ":" << std::fixed
            << std::setprecision(4);
  for (int i = 0; i < 4; ++i)
    std::cout << " " << result[i];
  std::cout << std::endl;
  return 0;
}
