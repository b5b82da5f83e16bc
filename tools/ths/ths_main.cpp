// korvex-ths INPUT OUTPUT [WINDOW LOOKAHEAD]: writes INPUT as a compressed stream to OUTPUT.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ths_pack.h"

int main(int argc, char** argv) {
    if(argc != 3 && argc != 5) {
        fprintf(stderr, "usage: korvex-ths INPUT OUTPUT [WINDOW LOOKAHEAD]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if(!in) {
        fprintf(stderr, "korvex-ths: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    const std::vector<uint8_t> packed = argc == 5 ? ths_pack(data, uint8_t(atoi(argv[3])), uint8_t(atoi(argv[4])))
                                                  : ths_pack(data);
    if(packed.empty()) {
        fprintf(stderr, "korvex-ths: the encoder refused the sizes\n");
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(packed.data()), std::streamsize(packed.size()));
    return out.good() ? 0 : 1;
}
