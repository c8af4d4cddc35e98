#include "lib.hpp"

int main(int argc, char** argv) { return klarvo::run_application(argc, argv); }
