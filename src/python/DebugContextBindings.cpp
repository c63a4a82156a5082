/*
 * Exposes DebugContext to Python as a subclass of HeContext held by std::shared_ptr, with a
 * read-write diff_threshold property, a constructor taking two contexts and a threshold (1e-05
 * when omitted), and init taking a configuration requirement. The constructor gets shared
 * ownership of both argument contexts and ties their lifetime to the new DebugContext through the
 * custom deleter of its holder.
 */
#include <pybind11/pybind11.h>

#include <memory>
#include <utility>

#include "hebase/HeConfigRequirement.h"
#include "hebase/mockup/DebugContext.h"
#include "python/Bindings.h"
#include "python/BoundClass.h"
#include "python/SharedArgument.h"

namespace py = pybind11;

namespace quorvane {

// Adds the DebugContext class to module m.
void initDebugContextBindings(py::module_& m)
{
  BoundClass<DebugContext, HeContext, std::shared_ptr<DebugContext>>(m, "DebugContext")
      .def_property("diff_threshold", &DebugContext::getDiffThreshold,
                    &DebugContext::setDiffThreshold)
      .def(py::init([](SharedArgument<HeContext> first, SharedArgument<HeContext> second,
                       double diffThreshold) {
             // The two contexts must outlive this one, also when only objects
             // made from it are still held: its holder owns them too.
             std::shared_ptr<HeContext> he1 = std::move(first).take();
             std::shared_ptr<HeContext> he2 = std::move(second).take();
             // Both pointers are dereferenced next, so an empty one from either argument is
             // refused with a Python TypeError before anything is allocated.
             if (!he1 || !he2)
               throw py::type_error("DebugContext needs two contexts");
             // The constructor is handed the contexts by reference only, so the shared pointers
             // captured below are what keep them alive.
             DebugContext* raw = new DebugContext(*he1, *he2, diffThreshold, false);
             // The deleter holds copies of he1 and he2 by value, so neither context can be
             // released before the DebugContext itself has been deleted.
             return std::shared_ptr<DebugContext>(raw, [he1, he2](DebugContext* p) { delete p; });
           }),
           R"(
            Constructs a context that operates by running the two given contexts
            and comparing the results.

            :param he1: The first context, whose results are reported.
            :type he1: HeContext
            :param he2: The second context, used for comparison.
            :type he2: HeContext
            :param diff_threshold: The largest accepted difference between the
                                   two contexts' results; negative switches the
                                   comparisons off.
            :type diff_threshold: float
            )",
           py::arg("he1"), py::arg("he2"), py::arg("diff_threshold") = 1e-05)
      .def("init", &DebugContext::init, R"(
            Initializes this DebugContext according the given requirement.

            :param req: The required configuration (for example security level
                        and number of slots).
            :type req: HeConfigRequirement
            :raises RuntimeError: If the requirement can't be met, or the context
                                  is already initialized.
            )",
           py::arg("req"));
}

} // namespace quorvane
