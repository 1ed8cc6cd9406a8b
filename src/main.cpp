#include "startup.hpp"

int main(int argc, char** argv) { vemra::run(argc, argv); }
