/// An ordered list of songs.
struct Playlist {
    var songs: [String] = []

    /// Shuffles the songs in place.
    mutating func shuffleSongs() {
        songs.shuffle()
    }
}
