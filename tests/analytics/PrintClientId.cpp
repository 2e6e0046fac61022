#include <analytics/ClientId.h>

#include <iostream>

// Prints this computer's client id, as a new start of the program would compute it.
int main() {
    std::cout << analytics::analyticsUserId() << std::endl;
    return 0;
}
