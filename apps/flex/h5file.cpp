/*
 * Stores and reads named arrays, attributes, groups and tables in HDF5 files through the library's
 * C interface. Ids that must be closed are put in a Handle together with their closing function
 * and a path for messages, and negative returns become exceptions through check and check_status.
 * Callers start from create_file or open_file, go down through groups, and pass the parent Handle
 * to the read and write functions, which make the dataspaces and types they need. Writers compare
 * data sizes with shapes before touching the file, and readers compare what is stored with what is
 * expected before filling memory.
 */
#include "apps/flex/h5file.hpp"

#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace flexapp::h5 {

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("HDF5: " + what); }

// Returns a good id unchanged, so a call can be checked inside the construction of its Handle: on
// failure the exception leaves before a Handle exists, and no invalid id is ever given one to
// close.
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

// For messages only, never for a lookup. File handles are named with a trailing colon, so a group
// "a" in run.h5 reads "run.h5:/a", and a dataset "b" in it "run.h5:/a/b".
std::string path_of(const Handle& parent, const std::string& name) { return parent.name() + "/" + name; }

// The null pointer sets the maximum extents equal to the current ones, so a dataset made with this
// space has a fixed size.
Handle dataspace(const std::vector<hsize_t>& shape)
{
    return Handle(check(H5Screate_simple(static_cast<int>(shape.size()), shape.data(), nullptr), "cannot make a dataspace"),
                  H5Sclose, "dataspace");
}

Handle scalar_space() { return Handle(check(H5Screate(H5S_SCALAR), "cannot make a dataspace"), H5Sclose, "dataspace"); }

Handle string_type()
{
    // The library's own string type is immutable, hence a copy. With a variable length the memory
    // form of a value is a char pointer, not the characters, which is why the attribute functions
    // pass the address of a pointer.
    Handle t(check(H5Tcopy(H5T_C_S1), "cannot make a string type"), H5Tclose, "string type");
    check_status(H5Tset_size(t.id(), H5T_VARIABLE), "cannot make a string type");
    check_status(H5Tset_cset(t.id(), H5T_CSET_UTF8), "cannot make a string type");
    return t;
}

Handle complex_type()
{
    // The offsets come from the memory layout of numcore::Complex, so arrays of it go to and from
    // HDF5 without repacking. HDF5 matches compound members by name: renaming "r" or "i" would cut
    // the link to data already stored.
    Handle t(check(H5Tcreate(H5T_COMPOUND, sizeof(numcore::Complex)), "cannot make the complex type"), H5Tclose,
             "complex type");
    check_status(H5Tinsert(t.id(), "r", offsetof(numcore::Complex, re), H5T_NATIVE_DOUBLE), "cannot make the complex type");
    check_status(H5Tinsert(t.id(), "i", offsetof(numcore::Complex, im), H5T_NATIVE_DOUBLE), "cannot make the complex type");
    return t;
}

// The number of elements, e.g. (2, 64, 64) gives 8192. An empty shape gives 1, like a scalar, and
// one zero extent makes the whole count 0.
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
    // HDF5 refuses to create an attribute whose name is taken, so the old one has to go first.
    // Deleting rather than rewriting also lets the new value have another type or length.
    if (has_attribute(object, name)) {
        check_status(H5Adelete(object.id(), name.c_str()), "cannot replace attribute " + path_of(object, name));
    }
    return Handle(check(H5Acreate2(object.id(), name.c_str(), type, space, H5P_DEFAULT, H5P_DEFAULT),
                        "cannot create attribute " + path_of(object, name)),
                  H5Aclose, path_of(object, name));
}

Handle open_attribute(const Handle& object, const std::string& name)
{
    if (!has_attribute(object, name)) {
        fail(object.name() + " has no attribute " + name);
    }
    return Handle(check(H5Aopen(object.id(), name.c_str(), H5P_DEFAULT), "cannot open attribute " + path_of(object, name)),
                  H5Aclose, path_of(object, name));
}

// The extent of a simple dataspace (a scalar one has rank 0).
std::vector<hsize_t> extent(hid_t space, const std::string& what)
{
    const int rank = H5Sget_simple_extent_ndims(space);
    // 32 is the highest rank HDF5 allows; the negative value is its error return.
    if (rank < 0 || rank > 32) {
        fail("cannot read the shape of " + what);
    }
    std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
    // With rank 0 there is nothing to ask for, and the result is an empty vector, the same as the
    // shape of a scalar elsewhere here.
    if (rank > 0 && H5Sget_simple_extent_dims(space, dims.data(), nullptr) != rank) {
        fail("cannot read the shape of " + what);
    }
    return dims;
}

std::string shape_text(const std::vector<hsize_t>& shape)
{
    std::string t = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        t += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return t + ")";
}

// Opens a dataset only if its stored shape equals `shape` in rank and in each extent. Callers rely
// on this: they transfer with H5S_ALL, the whole dataset at once, into or out of buffers holding
// count(shape) elements, so (64, 32) must not pass for (32, 64) or for a larger array. The element
// type is not compared here; HDF5 converts it or fails at the transfer.
Handle open_dataset(const Handle& parent, const std::string& name, const std::vector<hsize_t>& shape)
{
    if (!has_link(parent, name)) {
        fail(parent.name() + " has no dataset " + name);
    }
    Handle d(check(H5Dopen2(parent.id(), name.c_str(), H5P_DEFAULT), "cannot open dataset " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    Handle space(check(H5Dget_space(d.id()), "cannot read the shape of " + d.name()), H5Sclose, "dataspace");
    const auto stored = extent(space.id(), d.name());
    if (stored != shape) {
        fail(d.name() + " has the shape " + shape_text(stored) + ", this run expects " + shape_text(shape));
    }
    return d;
}

// The file access of every file: the strong close degree, so that closing a
// file with an object still open fails instead of reporting success while
// its buffers wait.
Handle file_access()
{
    Handle fapl(check(H5Pcreate(H5P_FILE_ACCESS), "cannot make a file access list"), H5Pclose, "file access");
    check_status(H5Pset_fclose_degree(fapl.id(), H5F_CLOSE_STRONG), "cannot set the close degree");
    return fapl;
}

// Creates the dataset and fills it in one go; an existing link of that name makes the creation
// fail. `type` serves both as the stored type and as the description of `data` in memory, so
// nothing is converted and the buffer must have exactly this layout.
void write_dataset(const Handle& parent, const std::string& name, hid_t type, const void* data,
                   const std::vector<hsize_t>& shape)
{
    Handle space = dataspace(shape);
    Handle d(check(H5Dcreate2(parent.id(), name.c_str(), type, space.id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                   "cannot create dataset " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    check_status(H5Dwrite(d.id(), type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), "cannot write " + d.name());
    // Closed explicitly so that a failure on closing reaches the caller as an exception.
    d.close();
}

} // namespace

// Turns off HDF5's automatic printing of its error stack to stderr. Failures are still seen
// through the return values, which the functions here turn into exceptions with their own wording.
void silence_library_errors() { H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); }

void Handle::close()
{
    if (id_ >= 0 && close_ != nullptr) {
        // The id is given up before the status is looked at, so a second call does nothing even
        // when the first one threw, and the same id is never closed twice.
        const herr_t status = close_(std::exchange(id_, H5I_INVALID_HID));
        check_status(status, "cannot close " + name_);
    }
}

// An existing file at `path` is emptied, not refused.
Handle create_file(const std::string& path)
{
    Handle fapl = file_access();
    return Handle(check(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id()), "cannot create " + path),
                  H5Fclose, path + ":");
}

Handle open_file(const std::string& path, bool writable)
{
    // Zero means a file of another kind and a negative value that it could not be examined, for
    // example because it does not exist; both end with this message.
    if (H5Fis_hdf5(path.c_str()) <= 0) {
        fail(path + " is not an HDF5 file");
    }
    Handle fapl = file_access();
    return Handle(check(H5Fopen(path.c_str(), writable ? H5F_ACC_RDWR : H5F_ACC_RDONLY, fapl.id()), "cannot open " + path),
                  H5Fclose, path + ":");
}

// Hands the buffered data of this file to the operating system while the file stays open. The
// local scope leaves out other files mounted on it.
void flush(const Handle& file)
{
    check_status(H5Fflush(file.id(), H5F_SCOPE_LOCAL), "cannot flush " + file.name());
}

// Removes the name; the object itself goes once no other link refers to it. A missing name is an
// error, so ask has_link first where it may be absent.
void delete_link(const Handle& parent, const std::string& name)
{
    check_status(H5Ldelete(parent.id(), name.c_str(), H5P_DEFAULT), "cannot delete " + path_of(parent, name));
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

// H5Lexists has three outcomes: positive for present, zero for absent, negative for failure. Only
// the last throws. For a name of several parts the earlier ones must exist: asking for "a/b"
// without "a" is a failure, not false.
bool has_link(const Handle& parent, const std::string& name)
{
    const htri_t e = H5Lexists(parent.id(), name.c_str(), H5P_DEFAULT);
    if (e < 0) {
        fail("cannot look up " + path_of(parent, name));
    }
    return e > 0;
}

// The names of the direct children, in increasing name order rather than order of creation. They
// are collected before returning, so a caller may delete links while going through the list
// without shifting the index used here.
std::vector<std::string> links(const Handle& parent)
{
    std::vector<std::string> names;
    H5G_info_t info;
    check_status(H5Gget_info(parent.id(), &info), "cannot list " + parent.name());
    for (hsize_t i = 0; i < info.nlinks; ++i) {
        // A first call without a buffer only asks for the length, which leaves out the terminating
        // zero. A name of 5 characters therefore gets a buffer of 6, and the resize below drops
        // the extra byte.
        const ssize_t size = H5Lget_name_by_idx(parent.id(), ".", H5_INDEX_NAME, H5_ITER_INC, i, nullptr, 0, H5P_DEFAULT);
        if (size < 0) {
            fail("cannot list " + parent.name());
        }
        std::string name(static_cast<std::size_t>(size) + 1, '\0');
        if (H5Lget_name_by_idx(parent.id(), ".", H5_INDEX_NAME, H5_ITER_INC, i, name.data(), name.size(), H5P_DEFAULT) !=
            size) {
            fail("cannot list " + parent.name());
        }
        name.resize(static_cast<std::size_t>(size));
        names.push_back(name);
    }
    return names;
}

bool has_attribute(const Handle& object, const std::string& name)
{
    const htri_t e = H5Aexists(object.id(), name.c_str());
    if (e < 0) {
        fail("cannot look up attribute " + path_of(object, name));
    }
    return e > 0;
}

// Copies under the same name, and a group with everything below it. The two parents may lie in
// different files; the name must still be free in `to`.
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
    // A fixed-width copy, so that the memory matches H5T_NATIVE_INT64. The stored form is
    // little-endian on every machine, and HDF5 converts where the host differs.
    const std::int64_t v = value;
    Handle a = new_attribute(object, name, H5T_STD_I64LE, space.id());
    check_status(H5Awrite(a.id(), H5T_NATIVE_INT64, &v), "cannot write " + a.name());
}

void write_attribute(const Handle& object, const std::string& name, const std::string& value)
{
    Handle space = scalar_space();
    Handle type = string_type();
    Handle a = new_attribute(object, name, type.id(), space.id());
    // The type has variable length, so H5Awrite wants the address of a pointer to the text. Its
    // end is found by the terminating zero: characters after a zero inside `value` are not stored.
    const char* text = value.c_str();
    check_status(H5Awrite(a.id(), type.id(), &text), "cannot write " + a.name());
}

void write_attribute(const Handle& object, const std::string& name, std::span<const double> values)
{
    Handle space = dataspace({values.size()});
    Handle a = new_attribute(object, name, H5T_NATIVE_DOUBLE, space.id());
    check_status(H5Awrite(a.id(), H5T_NATIVE_DOUBLE, values.data()), "cannot write " + a.name());
}

// An attribute read as one value must hold one value.
void check_single(const Handle& a)
{
    // H5Aread fills as many elements as the attribute has, whatever room the caller gave. An
    // attribute of 3 doubles would put 24 bytes into an 8-byte variable, so the single-value
    // readers call this first. An array of length one passes as well as a scalar.
    Handle space(check(H5Aget_space(a.id()), "cannot read the shape of " + a.name()), H5Sclose, "dataspace");
    const hssize_t n = H5Sget_simple_extent_npoints(space.id());
    if (n != 1) {
        fail(a.name() + " holds " + std::to_string(n) + " values, not one");
    }
}

double read_double_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    check_single(a);
    double v = 0.0;
    // HDF5 converts between number types, so an attribute stored as an integer can be read here
    // too.
    check_status(H5Aread(a.id(), H5T_NATIVE_DOUBLE, &v), "cannot read " + a.name());
    return v;
}

long long read_integer_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    check_single(a);
    std::int64_t v = 0;
    check_status(H5Aread(a.id(), H5T_NATIVE_INT64, &v), "cannot read " + a.name());
    return v;
}

std::string read_string_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    check_single(a);
    Handle stored(check(H5Aget_type(a.id()), "cannot read the type of " + a.name()), H5Tclose, "type");
    // Strings of fixed length are refused along with numbers: the read below asks for variable
    // length, and HDF5 does not convert between the two.
    if (H5Tget_class(stored.id()) != H5T_STRING || H5Tis_variable_str(stored.id()) <= 0) {
        fail(a.name() + " is not a string");
    }
    Handle type = string_type();
    char* text = nullptr;
    check_status(H5Aread(a.id(), type.id(), &text), "cannot read " + a.name() + " as a string");
    // The library allocated the text, so it is copied and then given back with HDF5's own release
    // function, as the C++ runtime may use another heap. A null pointer becomes an empty string.
    std::string value = text != nullptr ? text : "";
    H5free_memory(text);
    return value;
}

std::vector<double> read_doubles_attribute(const Handle& object, const std::string& name)
{
    Handle a = open_attribute(object, name);
    Handle space(check(H5Aget_space(a.id()), "cannot read the shape of " + a.name()), H5Sclose, "dataspace");
    const hssize_t n = H5Sget_simple_extent_npoints(space.id());
    if (n < 0) {
        fail("cannot read the shape of " + a.name());
    }
    std::vector<double> v(static_cast<std::size_t>(n));
    // An empty attribute gives an empty vector without a read, since an empty vector need not have
    // a buffer to point to.
    if (n > 0) {
        check_status(H5Aread(a.id(), H5T_NATIVE_DOUBLE, v.data()), "cannot read " + a.name());
    }
    return v;
}

// Writes new values into a dataset that already exists, with the same shape, instead of deleting
// and creating it, so its storage is used again.
void overwrite_complex(const Handle& parent, const std::string& name, std::span<const numcore::Complex> data,
                       const std::vector<hsize_t>& shape)
{
    // H5Dwrite gets only a pointer and takes as many elements as the dataset holds. A span shorter
    // than the shape would be read past its end, so the sizes must agree before anything is
    // opened.
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    Handle d = open_dataset(parent, name, shape);
    Handle type = complex_type();
    check_status(H5Dwrite(d.id(), type.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), "cannot write " + d.name());
    d.close();
}

void write_doubles(const Handle& parent, const std::string& name, std::span<const double> data,
                   const std::vector<hsize_t>& shape)
{
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    write_dataset(parent, name, H5T_NATIVE_DOUBLE, data.data(), shape);
}

void write_integers(const Handle& parent, const std::string& name, std::span<const long long> data,
                    const std::vector<hsize_t>& shape)
{
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    write_dataset(parent, name, H5T_NATIVE_LLONG, data.data(), shape);
}

void write_complex(const Handle& parent, const std::string& name, std::span<const numcore::Complex> data,
                   const std::vector<hsize_t>& shape)
{
    if (count(shape) != data.size()) {
        fail("dataset " + path_of(parent, name) + ": data and shape differ in size");
    }
    // Has to stay open until write_dataset returns, as only its id is passed on.
    Handle type = complex_type();
    write_dataset(parent, name, type.id(), data.data(), shape);
}

std::vector<double> read_doubles(const Handle& parent, const std::string& name, const std::vector<hsize_t>& shape)
{
    Handle d = open_dataset(parent, name, shape);
    // Sized after open_dataset has confirmed the stored shape, so the read fills the vector
    // exactly.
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

// Stores the columns as one compound dataset, a record per row, with the members in the order
// given. The first column sets the number of rows. Values arrive as doubles whatever their kind;
// `integer` decides what is stored, and the cast drops any fraction.
void write_table(const Handle& parent, const std::string& name, const std::vector<Column>& columns)
{
    const std::size_t rows = columns.empty() ? 0 : columns.front().values.size();
    // Rows of 8-byte fields, packed; integer columns converted to int64.
    const std::size_t width = 8 * columns.size();
    Handle type(check(H5Tcreate(H5T_COMPOUND, width), "cannot make the type of table " + path_of(parent, name)),
                H5Tclose, "table type");
    std::vector<unsigned char> bytes(rows * width);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Checked before the column is copied, as the loop below reads `rows` values from it.
        if (columns[c].values.size() != rows) {
            fail("table " + path_of(parent, name) + ": columns of different length");
        }
        check_status(H5Tinsert(type.id(), columns[c].name.c_str(), 8 * c,
                               columns[c].integer ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE),
                     "cannot make the type of table " + path_of(parent, name));
        for (std::size_t r = 0; r < rows; ++r) {
            // Row r starts at r * width and column c lies 8 * c further. With three columns the
            // width is 24, so row 2 of column 1 starts at byte 2 * 24 + 8 = 56.
            unsigned char* at = bytes.data() + r * width + 8 * c;
            if (columns[c].integer) {
                const std::int64_t v = static_cast<std::int64_t>(columns[c].values[r]);
                // The buffer is plain bytes, so values go in by memcpy rather than through a cast
                // pointer.
                std::memcpy(at, &v, 8);
            } else {
                std::memcpy(at, &columns[c].values[r], 8);
            }
        }
    }
    write_dataset(parent, name, type.id(), bytes.data(), {rows});
}

// `wanted` carries the names and kinds to read and comes back in the same order with its values
// filled. Stored columns that are not asked for are ignored, and their order in the file does not
// matter; a missing one throws.
std::vector<Column> read_table(const Handle& parent, const std::string& name, std::vector<Column> wanted)
{
    if (!has_link(parent, name)) {
        fail(parent.name() + " has no table " + name);
    }
    Handle d(check(H5Dopen2(parent.id(), name.c_str(), H5P_DEFAULT), "cannot open table " + path_of(parent, name)),
             H5Dclose, path_of(parent, name));
    Handle stored(check(H5Dget_type(d.id()), "cannot read the type of " + d.name()), H5Tclose, "table type");
    Handle space(check(H5Dget_space(d.id()), "cannot read the shape of " + d.name()), H5Sclose, "dataspace");
    const auto dims = extent(space.id(), d.name());
    if (dims.size() != 1 || H5Tget_class(stored.id()) != H5T_COMPOUND) {
        fail(d.name() + " is not a table (a one-dimensional compound dataset)");
    }
    const std::size_t rows = static_cast<std::size_t>(dims[0]);
    for (auto& column : wanted) {
        if (H5Tget_member_index(stored.id(), column.name.c_str()) < 0) {
            fail(d.name() + " has no column " + column.name);
        }
        // One member at a time: HDF5 converts the stored field by name.
        Handle one(check(H5Tcreate(H5T_COMPOUND, 8), "cannot make a column type"), H5Tclose, "column type");
        // A record with this single member at offset 0, so the values arrive packed and row r is
        // at byte 8 * r. The member must bear the stored name, as that is how HDF5 picks the
        // field.
        check_status(H5Tinsert(one.id(), column.name.c_str(), 0, column.integer ? H5T_NATIVE_INT64 : H5T_NATIVE_DOUBLE),
                     "cannot make a column type");
        std::vector<unsigned char> bytes(8 * rows);
        // A table without rows still has its column names checked above; values passed in with
        // `wanted` are dropped so that the result is empty.
        if (rows == 0) {
            column.values.clear();
            continue;
        }
        check_status(H5Dread(d.id(), one.id(), H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data()),
                     "cannot read column " + column.name + " of " + d.name());
        column.values.resize(rows);
        for (std::size_t r = 0; r < rows; ++r) {
            if (column.integer) {
                std::int64_t v = 0;
                std::memcpy(&v, bytes.data() + 8 * r, 8);
                // Exact up to 2^53 = 9007199254740992 in size; beyond that a double cannot hold
                // every integer, and 2^53 + 1 comes back as 2^53.
                column.values[r] = static_cast<double>(v);
            } else {
                std::memcpy(&column.values[r], bytes.data() + 8 * r, 8);
            }
        }
    }
    return wanted;
}

} // namespace flexapp::h5
