// size_scan: how one fluctuation-exchange step of the flexgreen model changes
// with the lattice side L and the number N of fermionic Matsubara frequencies.
//
//   size_scan [--sides 8,16,32,64] [--counts 16,64,256]
//
// Prints, per (L, N), the propagator at k = (pi, pi/2) and i omega_0 after
// the step (and the bare one), and the largest static RPA spin susceptibility
// with its momentum. The direct bubble grows as L^4 N: the largest sizes take
// minutes. Exit status 0 after a complete scan, 2 for unusable arguments,
// 1 when memory runs out.

#include <cstdio>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "numcore/model/model.hpp"
#include "scan.hpp"

int main(int argc, char** argv)
{
    std::vector<int> sides{8, 16, 32, 64};
    std::vector<int> counts{16, 64, 256};
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            if ((option == "--sides" || option == "--counts") && i + 1 < argc) {
                (option == "--sides" ? sides : counts) = size_scan::parse_sizes(argv[++i]);
            } else {
                throw std::invalid_argument("unknown argument \"" + option + "\"");
            }
        }
        for (const int side : sides) {
            for (const int n : counts) {
                numcore::make_extents(side, n); // refuse every bad size before the first step
                if (side < size_scan::smallest_scan_side) {
                    throw std::invalid_argument("lattice side " + std::to_string(side) + " is below the scan's 4");
                }
                if (side % 4 != 0) {
                    throw std::invalid_argument("lattice side " + std::to_string(side) +
                                                " is not a multiple of 4: k = (pi, pi/2) is not on its grid");
                }
            }
        }
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "size_scan: %s\nusage: size_scan [--sides 8,16,32,64] [--counts 16,64,256]\n", e.what());
        return 2;
    }

    try {
        std::cout << size_scan::header_line() << std::endl;
        for (const int side : sides) {
            for (const int n : counts) {
                std::cout << size_scan::result_line(size_scan::scan_point(numcore::flexgreen_parameters, side, n))
                          << std::endl;
            }
        }
    } catch (const std::bad_alloc&) {
        std::fputs("Allocation Failure!\n", stderr);
        return 1;
    }
    return 0;
}
