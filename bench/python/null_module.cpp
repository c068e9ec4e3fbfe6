// quaverton_null: the floor of a cached position read from Python.
//
// It takes the call quaverton.call('GetCurrentPosition', handle, device) takes and answers as it
// does (a float array of three), reading the name and the numbers the way the extension reads
// them and letting go of the interpreter's lock as it does, and does nothing else: what is left
// between the two is what the module adds to a read.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <limits>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

double Number(const py::handle& item) {
  if (PyFloat_Check(item.ptr())) return PyFloat_AS_DOUBLE(item.ptr());
  if (PyLong_Check(item.ptr())) return PyLong_AsDouble(item.ptr());
  return std::numeric_limits<double>::quiet_NaN();
}

py::object Call(const std::string& name, const py::args& args) {
  std::vector<double> values;
  values.reserve(args.size());
  for (const py::handle& item : args) values.push_back(Number(item));
  {
    py::gil_scoped_release released;
    (void)name;
  }
  py::array_t<double> row(3);
  double* out = row.mutable_data();
  for (int i = 0; i < 3; ++i) out[i] = -1.0;
  return std::move(row);
}

}  // namespace

PYBIND11_MODULE(quaverton_null, m) {
  m.def("call", &Call, py::arg("name"), "call(name, *args): reads its arguments, answers [-1 -1 -1].");
}
