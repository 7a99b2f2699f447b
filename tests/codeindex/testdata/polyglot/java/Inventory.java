/** Tracks stock levels. */
public class Inventory {
    /** Removes sold items from stock. */
    public void removeStock(String sku, int count) {
    }
}
