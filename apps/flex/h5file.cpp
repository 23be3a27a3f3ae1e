#include "apps/flex/h5file.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace flexapp::h5 {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("HDF5: " + what); }

hid_t check(hid_t id, const std::string& what)
{
    if (id < 0) {
        fail(what);
    }
    return id;
}

void check_status(herr_t status, const std::string& what)
{
    if (status < 0) {
        fail(what);
    }
}

std::string path_of(const Handle& parent, const std::string& name) { return parent.name() + "/" + name; }

Handle dataspace(const std::vector<hsize_t>& shape)
{
    return Handle(check(H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr), "cannot make a dataspace"),
                  H5Sclose, "dataspace");
}

Handle scalar_space() { return Handle(check(H5Screate(H5S_SCALAR), "cannot make a dataspace"), H5Sclose, "dataspace"); }

Handle string_type()
{
    Handle t(check(H5Tcopy(H5T_C_S1), "cannot make a string type"), H5Tclose, "string type");
    check_status(H5Tset_size(t.id(), H5T_VARIABLE), "cannot make a string type");
    check_status(H5Tset_cset(t.id(), H5T_CSET_UTF8), "cannot make a string type");
    return t;
}

Handle complex_type()
{
    Handle t(check(H5Tcreate(H5T_COMPOUND, sizeof(numcore::Complex)), "cannot make the complex type"), H5Tclose,
             "complex type");
    check_status(H5Tinsert(t.id(), "r", offsetof(numcore::Complex, re), H5T_NATIVE_DOUBLE), "cannot make the complex type");
    check_status(H5Tinsert(t.id(), "i", offsetof(numcore::Complex, im), H5T_NATIVE_DOUBLE), "cannot make the complex type");
    return t;
}

hsize_t count(const std::vector<hsize_t>& shape)
{
    hsize_t n = 1;
    for (const auto d : shape) {
        n *= d;
    }
    return n;
}

// A fresh attribute (an old one of the same name is replaced).
Handle new_attribute(const Handle& object, const std::string& name, hid_t type, hid_t space)
{
    if (H5Aexists(object.id(), name.c_str()) > 0) {
        check_status(H5Adelete(object.id(), name.c_str()), "cannot replace attribute " + path_of(object, name));
    }
    return Handle(check(H5Acreate2(object.id(), name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT),
                        "cannot create attribute " + path_of(object, name)),
                  H5Aclose, path_of(object, name));
}

Handle open_attribute(const Handle& object, const std::string& name)
{
    if (H5Aexists(object.id(), name.c_str()) <= 0) {
        fail(object.name() + " has no attribute " + name);
    }
    return Handle(check(H5Aopen(object.id(), name.c_str(), H5P_DEFAULT), "cannot open attribute " + path_of(object, name)),
                  H5Aclose, path_of(object, name));
}

Handle open_dataset(const Handle& parent, const std::string& name, const std::vector<hsize_t>& shape)
{
    if (!has_link(parent, name)) {
        fail(parent.name() + " has no dataset " + name);
    }
    Handle d(check(H5Dopen2(parent.id(), name.c_str(), H5P_DEFAULT), "cannot open dataset " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    Handle space(check(H5Dget_space(d.id()), "cannot read the shape of " + d.name()), H5Sclose, "dataspace");
    const int rank = H5Sget_simple_extent_ndims(space.id());
    std::vector<hsize_t> stored(rank > 0 ? static_cast<std::size_t>(rank) : 0);
    H5Sget_simple_extent_dims(space.id(), stored.data(), nullptr);
    if (stored != shape) {
        fail(d.name() + " does not have the shape this run expects");
    }
    return d;
}

void write_dataset(const Handle& parent, const std::string& name, hid_t type, const void* data,
                   const std::vector<hsize_t>& shape)
{
    Handle space = dataspace(shape);
    Handle d(check(H5Dcreate2(parent.id(), name.c_str(), type, space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   "cannot create dataset " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    check_status(H5Dwrite(d.id(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "cannot write " + d.name());
    d.close();
}

} // namespace

void silence_library_errors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

void Handle::close()
{
    if (id_ >= 0 && close_ != nullptr) {
        const herr_t status = close_(std::exchange(id_, H5I_INVALID_HID));
        check_status(status, "cannot close " + name_);
    }
}

Handle create_file(const std::string& path)
{
    return Handle(check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), "cannot create " + path),
                  H5Fclose, path + ":");
}

Handle open_file(const std::string& path, bool writable)
{
    if (H5Fis_hdf5(path.c_str()) <= 0) {
        fail(path + " is not an HDF5 file");
    }
    return Handle(check(H5Fopen(path.c_str(), writable ? H5F_ACC_RDWR : H5F_ACC_RDONLY, H5P_DEFAULT), "cannot open " + path),
                  H5Fclose, path + ":");
}

Handle create_group(const Handle& parent, const std::string& name)
{
    return Handle(check(H5Gcreate2(parent.id(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                        "cannot create group " + path_of(parent, name)),
                  H5Gclose, path_of(parent, name));
}

Handle open_group(const Handle& parent, const std::string& name)
{
    if (!has_link(parent, name)) {
        fail(parent.name() + " has no group " + name);
    }
    return Handle(check(H5Gopen2(parent.id(), name.c_str(), H5P_DEFAULT), "cannot open group " + path_of(parent, name)),
                  H5Gclose, path_of(parent, name));
}

bool has_link(const Handle& parent, const std::string& name)
{
    return H5Lexists(parent.id(), name.c_str(), H5P_DEFAULT) > 0;
}

std::vector<std::string> links(const Handle& parent)
{
    std::vector<std::string> names;
    H5G_info_t info;
    check_status(H5Gget_info(parent.id(), &info), "cannot list " + parent.name());
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        const ssize_t size = H5Lget_name_by_idx(parent.id(), ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
        if (size < 0) {
            fail("cannot list " + parent.name());
        }
        std::string name(static_cast<std::size_t>(size) + 1, '\0');
        H5Lget_name_by_idx(parent.id(), ".", H5_INDEX_NAME, H5_ITER_INC, i, name.data(), name.size(), H5P_DEFAULT);
        name.resize(static_cast<std::size_t>(size));
        names.push_back(name);
    }
    return names;
}

bool has_attribute(const Handle& object, const std::string& name) { return H5Aexists(object.id(), name.c_str()) > 0; }

void copy_object(const Handle& from, const std::string& name, const Handle& to)
{
    check_status(H5Ocopy(from.id(), name.c_str(), to.id(), name.c_str(), H5P_DEFAULT, H5P_DEFAULT),
                 "cannot copy " + path_of(from, name) + " to " + to.name());
}

void write_attribute(const Handle& object, const std::string& name, double value)
{
    Handle space = scalar_space();
    Handle a = new_attribute(object, name, H5T_NATIVE_DOUBLE, space.id());
    check_status(H5Awrite(a.id(), H5T_NATIVE_DOUBLE, &value), "cannot write " + a.name());
}

void write_attribute(const Handle& object, const std::string& name, long long value)
{
    Handle space = scalar_space();
    const std::int64_t v = value;
    Handle a = new_attribute(object, name, H5T_STD_I64LE, space.id());
    check_status(H5Awrite(a.id(), H5T_NATIVE_INT64, &v), "cannot write " + a.name());
}

void write_attribute(const Handle& object, const std::string& name, const std::string& value)
{
    Handle space = scalar_space();
    Handle type = string_type();
    Handle a = new_attribute(object, name, type.id(), space.id());
    const char* text = value.c_str();
    check_status(H5Awrite(a.id(), type.id(), &text), "cannot write " + a.name());
}

void write_attribute(const Handle& object, const std::string& name, std::span<const double> values)
{
    Handle space = dataspace({values.size()});
    Handle a = new_attribute(object, name, H5T_NATIVE_DOUBLE, space.id());
    check_status(H5Awrite(a.id(), H5T_NATIVE_DOUBLE, values.data()), "cannot write " + a.name());
}

double read_double_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    double v = 0.0;
    check_status(H5Aread(a.id(), H5T_NATIVE_DOUBLE, &v), "cannot read " + a.name());
    return v;
}

long long read_integer_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    std::int64_t v = 0;
    check_status(H5Aread(a.id(), H5T_NATIVE_INT64, &v), "cannot read " + a.name());
    return v;
}

std::string read_string_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    Handle type = string_type();
    char* text = nullptr;
    check_status(H5Aread(a.id(), type.id(), &text), "cannot read " + a.name() + " as a string");
    std::string value = text != nullptr ? text : "";
    H5free_memory(text);
    return value;
}

std::vector<double> read_doubles_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    Handle space(check(H5Aget_space(a.id()), "cannot read the shape of " + a.name()), H5Sclose, "dataspace");
    const hssize_t n = H5Sget_simple_extent_npoints(space.id());
    std::vector<double> v(n > 0 ? static_cast<std::size_t>(n) : 0);
    check_status(H5Aread(a.id(), H5T_NATIVE_DOUBLE, v.data()), "cannot read " + a.name());
    return v;
}

void write_doubles(const Handle& parent, const std::string& name, std::span<const double> data,
                   const std::vector<hsize_t>& shape)
{
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    write_dataset(parent, name, H5T_NATIVE_DOUBLE, data.data(), shape);
}

void write_complex(const Handle& parent, const std::string& name, std::span<const numcore::Complex> data,
                   const std::vector<hsize_t>& shape)
{
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    Handle type = complex_type();
    write_dataset(parent, name, type.id(), data.data(), shape);
}

std::vector<double> read_doubles(const Handle& parent, const std::string& name, const std::vector<hsize_t>& shape)
{
    Handle d = open_dataset(parent, name, shape);
    std::vector<double> v(count(shape));
    check_status(H5Dread(d.id(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), "cannot read " + d.name());
    return v;
}

std::vector<numcore::Complex> read_complex(const Handle& parent, const std::string& name,
                                           const std::vector<hsize_t>& shape)
{
    Handle d = open_dataset(parent, name, shape);
    Handle type = complex_type();
    std::vector<numcore::Complex> v(count(shape));
    check_status(H5Dread(d.id(), type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), "cannot read " + d.name());
    return v;
}

void write_table(const Handle& parent, const std::string& name, const std::vector<Column>& columns)
{
    const std::size_t rows = columns.empty() ? 0 : columns.front().values.size();
    // Rows of 8-byte fields, packed; integer columns converted to int64.
    const std::size_t width = 8 * columns.size();
    Handle type(check(H5Tcreate(H5T_COMPOUND, width), "cannot make the type of table " + path_of(parent, name)),
                H5Tclose, "table type");
    std::vector<unsigned char> bytes(rows * width);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].values.size() != rows) {
            fail("table " + path_of(parent, name) + ": columns of different length");
        }
        check_status(H5Tinsert(type.id(), columns[c].name.c_str(), 8 * c,
                               columns[c].integer ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE),
                     "cannot make the type of table " + path_of(parent, name));
        for (std::size_t r = 0; r < rows; ++r) {
            unsigned char* at = bytes.data() + r * width + 8 * c;
            if (columns[c].integer) {
                const std::int64_t v = static_cast<std::int64_t>(columns[c].values[r]);
                std::memcpy(at, &v, 8);
            } else {
                std::memcpy(at, &columns[c].values[r], 8);
            }
        }
    }
    write_dataset(parent, name, type.id(), bytes.data(), {rows});
}

std::vector<Column> read_table(const Handle& parent, const std::string& name, std::vector<Column> wanted)
{
    if (!has_link(parent, name)) {
        fail(parent.name() + " has no table " + name);
    }
    Handle d(check(H5Dopen2(parent.id(), name.c_str(), H5P_DEFAULT), "cannot open table " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    Handle stored(check(H5Dget_type(d.id()), "cannot read the type of " + d.name()), H5Tclose, "table type");
    Handle space(check(H5Dget_space(d.id()), "cannot read the shape of " + d.name()), H5Sclose, "dataspace");
    const hssize_t n = H5Sget_simple_extent_npoints(space.id());
    const std::size_t rows = n > 0 ? static_cast<std::size_t>(n) : 0;
    for (auto& column : wanted) {
        if (H5Tget_member_index(stored.id(), column.name.c_str()) < 0) {
            fail(d.name() + " has no column " + column.name);
        }
        // One member at a time: HDF5 converts the stored field by name.
        Handle one(check(H5Tcreate(H5T_COMPOUND, 8), "cannot make a column type"), H5Tclose, "column type");
        check_status(H5Tinsert(one.id(), column.name.c_str(), 0, column.integer ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE),
                     "cannot make a column type");
        std::vector<unsigned char> bytes(8 * rows);
        check_status(H5Dread(d.id(), one.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()),
                     "cannot read column " + column.name + " of " + d.name());
        column.values.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            if (column.integer) {
                std::int64_t v = 0;
                std::memcpy(&v, bytes.data() + 8 * r, 8);
                column.values[r] = static_cast<double>(v);
            } else {
                std::memcpy(&column.values[r], bytes.data() + 8 * r, 8);
            }
        }
    }
    return wanted;
}

} // namespace flexapp::h5
